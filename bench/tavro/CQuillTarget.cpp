#include "CQuillTarget.h"
#include "BenchText.h"
#include <quill/Backend.h>
#include <quill/Frontend.h>
#include <quill/LogMacros.h>
#include <quill/Logger.h>
#include <quill/Utility.h>
#include <quill/sinks/FileSink.h>
#include <cstdio>
#include <string>

struct CQuillTarget::SState
{
    quill::Logger* logger;
};

namespace
{
// Tavro's columns: time with milliseconds after a colon, the module in 12,
// the thread in 8 and the level name in 15 characters.
const char* const kPattern =
    "[%(time)][%(logger:<12)][%(thread_id:>8)][%(log_level:<15)] %(message)";
const char* const kTimePattern = "%Y-%m-%d %H:%M:%S:%Qms";

// Quill starts its backend once per process; later calls do nothing. Its
// level names made Tavro's, so that every system writes lines of the same
// length: Quill's info is Tavro's level 3.
void StartBackend()
{
    quill::BackendOptions options;
    options.log_level_descriptions = {"5 - Verbose", "5 - Verbose",     "5 - Verbose",
                                      "4 - Data",    "3 - Information", "3 - Information",
                                      "2 - Warning", "1 - Error",       "1 - Error",
                                      "BACKTRACE",   "0 - None"};
    // Errors reach stderr; the notes that a frontend queue has grown would
    // drown the benchmark's own progress lines.
    options.error_notifier = [](const std::string& message)
    {
        if (message.find("Quill INFO:") == std::string::npos)
            fprintf(stderr, "quill: %s\n", message.c_str());
    };
    quill::Backend::start(options);
}
} // namespace

CQuillTarget::CQuillTarget() {}

CQuillTarget::~CQuillTarget()
{
    Close();
}

bool CQuillTarget::Open(const TargetSetup& setup)
{
    Close();
    if (setup.ring || setup.file.empty())
        return false;
    try
    {
        StartBackend();
        quill::FileSinkConfig config;
        config.set_open_mode('w');
        const std::string file = NarrowAscii(setup.file);
        std::shared_ptr<quill::Sink> sink =
            quill::Frontend::create_or_get_sink<quill::FileSink>(file, config);
        std::unique_ptr<SState> s(new SState);
        s->logger = quill::Frontend::create_or_get_logger(
            "BENCH", std::move(sink), quill::PatternFormatterOptions{kPattern, kTimePattern});
        s->logger->set_log_level(setup.level >= BenchText::kLevel ? quill::LogLevel::Info
                                                                  : quill::LogLevel::Error);
        m_state = std::move(s);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool CQuillTarget::Text(unsigned)
{
    LOG_INFO(m_state->logger, "{}", BenchText::kText);
    return true;
}

bool CQuillTarget::Format(unsigned i)
{
    LOG_INFO(m_state->logger, BenchText::kFmtFormat, i % 10000000u, i % 100000u);
    return true;
}

bool CQuillTarget::FormatInterface(unsigned i)
{
    return Format(i);
}

bool CQuillTarget::Buffer(unsigned)
{
    LOG_INFO(m_state->logger, "{}",
             quill::utility::to_hex(BenchText::Buffer(), BenchText::kBufferBytes));
    return true;
}

void CQuillTarget::Close()
{
    if (!m_state)
        return;
    try
    {
        // Every line logged so far reaches the file; removing the logger
        // destroys its sink, which closes the file.
        m_state->logger->flush_log();
        quill::Frontend::remove_logger_blocking(m_state->logger);
    }
    catch (...)
    {
    }
    m_state.reset();
}
