// A program that does nothing, linked each way the programs may be, for the doctor to read.
int main() { return 0; }
