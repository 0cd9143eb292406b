/*
 * Passes the command line to the recorder and returns its status.
 */
#include "record.hpp"

int main(int argc, char** argv) { return recorder::RunRecorder(argc, argv); }
