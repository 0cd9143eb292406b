/*
 * Hands the command line to RunProgram, with standard output as the sink.
 */
#include "standard_output_sink.hpp"
#include "run.hpp"

int main(int argc, char** argv) { return esao3::RunProgram(argc, argv, esao3::StandardOutputSink); }
