#include "CSpdlogTarget.h"
#include "BenchText.h"

// spdlog's level names made Tavro's, so that both write lines of the same
// length: spdlog's info is Tavro's level 3.
#define SPDLOG_LEVEL_NAMES                                                                         \
    {                                                                                              \
        "5 - Verbose", "4 - Data", "3 - Information", "2 - Warning", "1 - Error", "0 - None",      \
            "off"                                                                                  \
    }
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/fmt/bin_to_hex.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

struct CSpdlogTarget::SState
{
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink;
    std::shared_ptr<spdlog::logger> logger;
};

namespace
{
// Tavro's columns: time with milliseconds after a colon, the module in 12,
// the thread in 8 and the level name in 15 characters.
const char* const kPattern = "[%Y-%m-%d %H:%M:%S:%e][%-12n][%8t][%-15l] %v";
} // namespace

CSpdlogTarget::CSpdlogTarget(bool async) : m_async(async) {}

CSpdlogTarget::~CSpdlogTarget()
{
    Close();
}

bool CSpdlogTarget::Open(const TargetSetup& setup)
{
    Close();
    try
    {
        std::unique_ptr<SState> s(new SState);
        s->sink =
            std::make_shared<spdlog::sinks::basic_file_sink_mt>(NarrowAscii(setup.file), true);
        if (m_async)
        {
            s->pool = std::make_shared<spdlog::details::thread_pool>(kQueueSlots, 1);
            s->logger = std::make_shared<spdlog::async_logger>(
                "BENCH", s->sink, s->pool, spdlog::async_overflow_policy::block);
        }
        else
        {
            s->logger = std::make_shared<spdlog::logger>("BENCH", s->sink);
        }
        s->logger->set_pattern(kPattern);
        s->logger->set_level(setup.level >= BenchText::kLevel ? spdlog::level::info
                                                              : spdlog::level::err);
        if (setup.ring)
            s->logger->enable_backtrace(20);
        m_state = std::move(s);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool CSpdlogTarget::Text(unsigned)
{
    m_state->logger->info(BenchText::kText);
    return true;
}

bool CSpdlogTarget::Format(unsigned i)
{
    m_state->logger->info(BenchText::kFmtFormat, i % 10000000u, i % 100000u);
    return true;
}

bool CSpdlogTarget::FormatInterface(unsigned i)
{
    return Format(i);
}

bool CSpdlogTarget::Buffer(unsigned)
{
    const unsigned char* b = BenchText::Buffer();
    m_state->logger->info("{}", spdlog::to_hex(b, b + BenchText::kBufferBytes));
    return true;
}

void CSpdlogTarget::Close()
{
    if (!m_state)
        return;
    try
    {
        m_state->logger->flush();
        m_state->logger.reset();
        // The pool's destructor queues one stop per worker behind every
        // message and flush, and joins its threads.
        m_state->pool.reset();
        m_state->sink.reset(); // the last holder: the file is closed here
    }
    catch (...)
    {
    }
    m_state.reset();
}
