#include "failure_report.hpp"
#include "run.hpp"
#include "standard_output_sink.hpp"

int main(int argc, char** argv) {
    try {
        return esao3::Run(argc, argv, esao3::StandardOutputSink);
    } catch (const esao3::Failure& failure) {
        esao3::FailureReport(failure, argc > 0 ? argv[0] : nullptr);
    }
}
