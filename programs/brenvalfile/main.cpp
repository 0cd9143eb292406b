/*
 * Runs the command with the result file as its sink and hands a thrown Failure to FailureReport.
 */
#include "failure_report.hpp"
#include "run.hpp"
#include "result_file_sink.hpp"

int main(int argc, char** argv) {
    try {
        return esao3::Run(argc, argv, esao3::ResultFileSink);
    } catch (const esao3::Failure& failure) {
        esao3::FailureReport(failure, argc > 0 ? argv[0] : nullptr);
    }
}
