#include "CTavroImp.h"
#include "CAnsiText.h"
#include "CBlockCache.h"
#include "CCrashHooks.h"
#include "CFormatText.h"
#include "CProcessState.h"
#include "CLogPath.h"
#include "CProcessInfo.h"
#include "CLocalClock.h"
#include "CLocks.h"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

CTavroImp* CTavroImp::Create()
{
    CTavroImp* p = nullptr;
    try
    {
        p = new CTavroImp();
    }
    catch (...)
    {
        return nullptr;
    }
    if (!p->m_queue.IsValid())
    {
        delete p;
        return nullptr;
    }
    return p;
}

CTavroImp::CTavroImp()
    : m_linkTransport(nullptr), m_linkLoss(m_format, *this), m_fileSink(0), m_serverLink(0),
      m_ring(nullptr), m_callback{nullptr, 0, 0}, m_hasCallback(false), m_flushInterval(0),
      m_flushLevelNow(0), m_registered(nullptr), m_finalRequest(0),
      m_iniWatch(&CIniWatch::Library()), m_lastIniLook(0), m_timedOverride(false)
{
    m_client.SetListener(&m_linkLoss);
}

void CTavroImp::UseConfigurationFile(const wchar_t* path)
{
    m_ownIniWatch.reset(new CIniWatch(path));
    m_iniWatch = m_ownIniWatch.get();
    LoadConfiguration(path);
}

CTavroImp::~CTavroImp()
{
    // delete, Release and Tavro_FreeObject all end here: an open logger is
    // closed first, delivering what is queued, while the whole object is
    // still alive (the worker calls Deliver until it ends). No worker thread
    // outlives its object. Close is refused only on the worker thread itself,
    // which a callback that deletes its own logger breaks anyway; the ring
    // goes then too.
    Close(0);
    DropRing();
}

void CTavroImp::SetCallBack(const TavroCallbackInfo* info)
{
    if (!info)
        return;
    CLocks hold(m_callbackLock);
    m_callback = *info;
    m_hasCallback.store(info->callback != nullptr, std::memory_order_release);
}

void CTavroImp::StartServerProgram()
{
    wchar_t path[MAX_PATH];
    int n = _snwprintf(path, MAX_PATH, L"%s\\TavroHost.exe", CProcessState::ModuleDirectory());
    if (n < 0 || n >= MAX_PATH)
        return; // the path would be cut: there is no such program to start
    path[MAX_PATH - 1] = 0;
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(path, nullptr, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &si, &pi))
        return;
    // The server runs on its own: its handles are not needed here.
    const CProcessInfo started(pi);
}

int CTavroImp::Open(const TavroOpenParams* params)
{
    if (!params)
        return 0;
    if (IsWorkerThread())
        return 0; // a callback cannot reopen its own logger
    // An open logger is closed first (delivering what is queued), so that
    // nothing runs twice and the previous file is not left open.
    Close(0);

    memcpy(&m_params, params, sizeof m_params);
    m_params.module[sizeof m_params.module - 1] = 0;
    m_params.logPath[MAX_PATH - 1] = 0;
    // The override that Tavro.ini holds now applies from the first message on.
    m_iniWatch->Start();
    const CLevelOverride setting = m_iniWatch->Refresh();
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    {
        CLocks hold(m_levelLock);
        m_level.store(m_levelSwitch.Restart(m_params.level));
    }

    if (!DecideSinks())
        return 1; // nothing to deliver to: no worker
    if (!OpenSinks(setting, now))
    {
        m_logFile.Close(); // a failed Open leaves no file held open
        StopLink();
        return 0;
    }
    if (m_params.backTrace && m_level.load() == 1)
        UpdateTraceList(1);
    // From here on the exit and crash paths write this logger out.
    m_registered = CLoggerRegistry::Add(this);
    if (m_crashFlush)
        CCrashHooks::Install();
    return 1;
}

bool CTavroImp::DecideSinks()
{
    const bool file = m_params.fileOutput && m_params.level;
    const bool link = (m_options.load() & TAVRO_OPT_SERVER_LINK) != 0;
    m_fileSink.store(file ? 1 : 0);
    m_serverLink.store(link ? 1 : 0);
    if (file)
        m_options.fetch_or(TAVRO_OPT_FILE_ACTIVE);
    else
        m_options.fetch_and(~TAVRO_OPT_FILE_ACTIVE);
    return file || link || m_hasCallback.load();
}

bool CTavroImp::OpenSinks(const CLevelOverride& setting, const SYSTEMTIME& now)
{
    const uint32_t options = m_options.load();
    const bool link = m_serverLink.load() != 0;
    // The server program starts first, so that it comes up while the file opens.
    const bool mayStart = link && !(options & TAVRO_OPT_NO_SERVER_START);
    const bool startedNow = mayStart && CProcessState::ClaimServerStart();
    if (startedNow)
        StartServerProgram();

    m_format.Prepare(m_params.module, options, m_preciseTime, m_maxBufLines);
    m_flushInterval = m_flushIntervalMs;
    m_flushLevelNow = m_flushLevel;
    m_finalRequest = 0;
    // The thread caches' free blocks count against the bound too; they take
    // at most half of the least one.
    static_assert(CThreadBlockCache::kHeldLimit <= (1 << 20) / 2, "caches within half a MiB");
    SetQueueBound(m_maxQueueMiB << 20);

    // The sinks are ready before the worker starts and logging calls are
    // accepted, so every accepted message reaches every sink.
    if (m_fileSink.load())
    {
        bool namedForDay = false;
        const wchar_t* path = CLogPath::ResolveLogPath(m_params.logPath, m_params.fileFlags,
                                                       CProcessState::ModuleDirectory(),
                                                       m_resolvedPath, &now, &namedForDay);
        const DWORD disposition =
            (m_params.fileFlags & TAVRO_FILE_APPEND) ? OPEN_ALWAYS : CREATE_ALWAYS;
        m_logFile.KeepFiles(m_maxFiles, m_dailyRollOver && namedForDay ? &now : nullptr);
        if (!path || !m_logFile.Open(path, disposition, m_params.sizeLimitMiB, CacheBytes()))
            return false;
    }
    if (link && !ConnectLink(mayStart && !startedNow))
        return false;
    LogRecord* line = FollowOverride(setting, now, false);
    m_lastIniLook = GetTickCount();
    if (!StartWorker())
    {
        ReleaseThrough(line);
        return false;
    }
    // The override's line, before anything that this thread logs.
    Push(line);
    return true;
}

bool CTavroImp::ConnectLink(bool restartServer)
{
    // A server that runs answers at once; one that has gone is started again
    // (it quits after a while without clients), so the first try is short then.
    const DWORD kRunningServerMs = 300;
    ILinkTransport* transport = m_linkTransport;
    if (!transport)
    {
        if (!m_tcp)
            m_tcp.reset(new (std::nothrow) CTcpTransport());
        if (m_tcp)
            m_tcp->SetConnectTimeout(restartServer && m_connectTimeoutMs > kRunningServerMs
                                         ? kRunningServerMs
                                         : m_connectTimeoutMs);
        transport = m_tcp.get();
    }
    m_client.SetTransport(transport); // null fails the connect
    if (m_client.Connect(m_serverAddress, m_serverPort, m_params.module))
        return true;
    if (!restartServer)
        return false;
    StartServerProgram();
    if (transport == m_tcp.get())
        m_tcp->SetConnectTimeout(m_connectTimeoutMs);
    return m_client.Connect(m_serverAddress, m_serverPort, m_params.module) != 0;
}

void CTavroImp::StopLink()
{
    if (!m_serverLink.load())
        return;
    // Also when the link ended by itself: its client thread may be at its end.
    m_client.Stop();
    // With the worker and the client stopped nobody uses the transport.
    if (ILinkTransport* transport = m_client.Transport())
        transport->Disconnect();
}

int CTavroImp::Close(int mode)
{
    if (IsWorkerThread())
        return 0; // refused: a callback cannot wait for its own thread
    StopWorker(mode == 1 ? 1 : 0);
    StopLink();
    if (m_fileSink.load())
        m_logFile.Close();
    CLoggerRegistry::Remove(m_registered);
    m_registered = nullptr;
    DropRing();
    return 1;
}

void CTavroImp::DropRing()
{
    // Under the ring lock: a logging call may be storing into it right now.
    if (!m_ring.load())
        return;
    CLocks hold(m_ringLock);
    delete m_ring.exchange(nullptr);
}

void CTavroImp::UpdateTraceList(unsigned level)
{
    if (level == 1)
    {
        if (m_params.backTrace && !m_ring.load())
        {
            // Published only once complete; no lock is needed to create it.
            CCircleTrList* ring = CCircleTrList::Create(m_ringSize.load());
            CCircleTrList* expected = nullptr;
            if (ring && !m_ring.compare_exchange_strong(expected, ring))
                delete ring;
        }
        return;
    }
    DropRing();
}

void CTavroImp::FlushTraceList(CCircleTrList* ring)
{
    const uint32_t n = ring->Count();
    for (uint32_t i = 0; i < n; ++i)
    {
        const LogRecord* e = ring->PopOldest();
        if (!e)
            break;
        LogRecord* r =
            e->kind == kRecordText
                ? m_format.BuildTextRecord(e->payload, e->level, &e->time, 0, e->module)
                : m_format.BuildDataRecordWithTotal(e->level, e->payload, e->payloadLength,
                                                    e->direction, e->total, &e->time, e->module);
        if (r)
            Push(r);
    }
}

template <typename Use> void CTavroImp::WithRing(Use use)
{
    // Looked at without the lock, then again under it: the ring may have gone
    // meanwhile, and then the call goes on as if there had been none.
    if (!m_ring.load(std::memory_order_acquire))
        return;
    CLocks hold(m_ringLock);
    if (CCircleTrList* ring = m_ring.load())
        use(ring);
}

void CTavroImp::FlushBeforeError()
{
    WithRing([this](CCircleTrList* ring) { FlushTraceList(ring); });
}

int CTavroImp::Queue(LogRecord* r)
{
    if (!r)
        return 0;
    // A message past the queue's bound is dropped; an error's room is
    // checked before the ring's entries go ahead of it, so that a refused
    // error leaves them to the next one.
    const bool error = r->level == 1;
    if (!Admit(r, error))
    {
        ReleaseThrough(r);
        return 0;
    }
    if (error)
        FlushBeforeError();
    if (PushAdmitted(r, error))
        return 1;
    ReleaseThrough(r); // the logger closed meanwhile
    return 0;
}

int CTavroImp::LogRawStrA(unsigned level, const char* text, const char* module)
{
    return LogText(level, text, module);
}

int CTavroImp::LogRawStrW(unsigned level, const wchar_t* text, const char* module)
{
    if (!IsRunning() || !text)
        return 0;
    if (DropsUnformatted(level))
        return 1; // dropped whatever its text: not worth converting
    const CAnsiText ansi(text);
    if (!ansi.Text())
        return IsFiltered(level) ? 1 : 0; // a filtered message is accepted, kept or not
    return LogText(level, ansi.Text(), module);
}

int CTavroImp::LogText(unsigned level, const char* text, const char* module)
{
    if (!IsRunning() || !text)
        return 0;
    if (IsFiltered(level))
    {
        WithRing([&](CCircleTrList* ring)
                 { ring->PushText(static_cast<uint8_t>(level), text, RingModule(module)); });
        return 1;
    }
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    return Queue(m_format.BuildTextRecord(text, level, &now, 0, module));
}

bool CTavroImp::DropsUnformatted(unsigned level) const
{
    // A message above the current level with no ring to keep it is dropped
    // whatever its text, so it is not worth converting or expanding.
    return IsFiltered(level) && !m_ring.load(std::memory_order_acquire);
}

int CTavroImp::LogFormattedA(const char* module, unsigned level, const char* format, va_list args)
{
    if (!IsRunning() || !format)
        return 0;
    // Dropped unseen, but its result is the one it would have when kept.
    if (DropsUnformatted(level))
        return CFormatText<char>::ExpandsToText(format, args) ? 1 : 0;
    CFormatText<char> text(format, args);
    return text.Length() > 0 ? LogText(level, text.Text(), module) : 0;
}

int CTavroImp::LogFormattedW(const char* module, unsigned level, const wchar_t* format,
                             va_list args)
{
    if (!IsRunning() || !format)
        return 0;
    if (DropsUnformatted(level))
        return CFormatText<wchar_t>::ExpandsToText(format, args) ? 1 : 0;
    CFormatText<wchar_t> text(format, args);
    return text.Length() > 0 ? LogRawStrW(level, text.Text(), module) : 0;
}

int CTavroImp::LogFmtStrExA(const char* module, unsigned level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = LogFormattedA(module, level, format, args);
    va_end(args);
    return r;
}

int CTavroImp::LogFmtStrA(unsigned level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = LogFormattedA(nullptr, level, format, args);
    va_end(args);
    return r;
}

int CTavroImp::LogFmtStrExW(const char* module, unsigned level, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = LogFormattedW(module, level, format, args);
    va_end(args);
    return r;
}

int CTavroImp::LogFmtStrW(unsigned level, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = LogFormattedW(nullptr, level, format, args);
    va_end(args);
    return r;
}

int CTavroImp::LogBufData(unsigned level, const void* data, unsigned length, unsigned direction,
                          const int* total, const char* module)
{
    if (!IsRunning())
        return 0;
    if (IsFiltered(level))
    {
        if (data)
            WithRing(
                [&](CCircleTrList* ring)
                {
                    ring->PushData(static_cast<uint8_t>(level), data, length,
                                   static_cast<uint8_t>(direction), total ? *total : -1,
                                   RingModule(module));
                });
        return 1;
    }
    if (!data && length)
        return 0;
    if (!m_format.CanRender(kRecordData, length))
        return 0; // its block or its dump would not fit in 32 bits
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    return Queue(m_format.BuildDataRecord(level, data, length, direction,
                                          reinterpret_cast<const int32_t*>(total), &now, module));
}

void CTavroImp::Deliver(LogRecord* r)
{
    try
    {
        // The server gets the record's own bytes before anything renders it.
        if (m_serverLink.load(std::memory_order_acquire) && m_client.CanSend())
            m_client.SendRecord(r);
        TavroCallbackInfo cb = {nullptr, 0, 0};
        if (m_hasCallback.load(std::memory_order_acquire))
        {
            CLocks hold(m_callbackLock);
            cb = m_callback;
        }
        const bool file = m_fileSink.load(std::memory_order_acquire) != 0;
        if (file || cb.callback)
        {
            double precise = 0.0;
            const char* message = nullptr;
            FormatBuffer* b = m_format.FormatRecord(r, &precise, &message);
            if (b)
            {
                // A failed write loses this record for the file alone; the
                // other sinks still get it.
                if (file)
                {
                    m_logFile.FollowDate(r->time);
                    // Tagged, so that the exit path can tell whether the
                    // text is in, in the same step that put it there (no
                    // other record of the batch has this address).
                    (void)m_logFile.CachedWrite(b->text, static_cast<uint32_t>(b->length), r);
                    // An error goes to the disk, with all before it, at once.
                    if (r->level <= m_flushLevelNow)
                        (void)m_logFile.WriteOut();
                }
                if (cb.callback)
                {
                    char time[64];
                    CLogFormat::FormatTimeString(*r, m_format.PreciseTime(), precise, time);
                    TavroCallbackData d;
                    d.module = r->module;
                    d.time = time;
                    d.level = r->level;
                    d.kind = r->kind;
                    d.direction = r->direction;
                    d.message = message;
                    d.text = b->text;
                    cb.callback(&d, cb.user1, cb.user2);
                }
                b->release(b);
            }
        }
    }
    catch (...)
    {
    }
}

void CTavroImp::OnBatchDelivered()
{
    // The file's tag names the batch's last record written: once its block is
    // reused, a record of the next batch may have the same address, and the
    // exit path must not take that one for written.
    m_logFile.ForgetTaken();
    if (m_serverLink.load(std::memory_order_acquire) && m_client.CanSend())
        m_client.Flush();
}
DWORD CTavroImp::WriteOutDue()
{
    return m_fileSink.load(std::memory_order_acquire) ? m_logFile.WriteOutDue(m_flushInterval)
                                                      : INFINITE;
}

void CTavroImp::WriteOut()
{
    if (m_fileSink.load(std::memory_order_acquire))
        (void)m_logFile.WriteOut();
    OnBatchDelivered();
}

LogRecord* CTavroImp::MakeDropNotice(uint32_t dropped)
{
    char text[64];
    snprintf(text, sizeof text, "%u messages were dropped: the queue was full", dropped);
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    return m_format.BuildTextRecord(text, TAVRO_LEVEL_WARNING, &now, 0, nullptr);
}

LogRecord* CTavroImp::FollowOverride(const CLevelOverride& setting, const SYSTEMTIME& now,
                                     bool fitRing)
{
    char line[CLevelSwitch::kLineChars];
    {
        CLocks hold(m_levelLock);
        const unsigned level = m_levelSwitch.Update(setting, now, line);
        if (level != m_level.load() && fitRing)
            ApplyLevel(level);
        else
            m_level.store(level);
        m_timedOverride = m_levelSwitch.HoldsUntilAnEnd();
    }
    // Written whatever the level: it explains the change of detail in the file.
    return *line ? m_format.BuildTextRecord(line, TAVRO_LEVEL_WARNING, &now, 0, nullptr) : nullptr;
}

DWORD CTavroImp::WakeLimitMs()
{
    const DWORD kEachSecond = 1000;
    return m_timedOverride || !m_iniWatch->ChangeHandle() ? kEachSecond : INFINITE;
}

void CTavroImp::OnWake(bool signalled)
{
    // A busy worker looks a few times a second: no kernel call per record.
    const DWORD kIniLookMs = 250;
    const DWORD tick = GetTickCount();
    if (!signalled && tick - m_lastIniLook < kIniLookMs)
        return;
    m_lastIniLook = tick;
    const CLevelOverride setting = m_iniWatch->Refresh();
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    Push(FollowOverride(setting, now, true));
}

void CTavroImp::WriteChainAtExit(LogRecord* r)
{
    for (; r; r = RecordQueue::NextInChain(r))
    {
        if (IsWriteOutRequest(r))
            continue;
        double precise = 0.0;
        const char* message = nullptr;
        if (FormatBuffer* b = m_format.FormatRecord(r, &precise, &message))
        {
            (void)m_logFile.CachedWrite(b->text, static_cast<uint32_t>(b->length));
            b->release(b);
        }
    }
}

void CTavroImp::WriteOutAtExit()
{
    // The file only: the host's callback and the link may need locks or
    // threads that are gone.
    if (!m_fileSink.load())
        return;
    if (!m_logFile.TakeOver())
        return;
    if (!IsWorkerThread())
        m_format.ReclaimSharedBuffer(); // the worker has ended
    // The record the worker was inside of, unless its text is in the cache or the file.
    LogRecord* rest = TakeInFlight();
    if (rest && m_logFile.HasTaken(rest))
        rest = RecordQueue::NextInChain(rest);
    else if (!rest)
        rest = m_queue.TurnLeftBehind(); // a batch taken but not yet begun
    WriteChainAtExit(rest);
    WriteChainAtExit(m_queue.TakeChain());
    (void)m_logFile.Flush();
}

void CTavroImp::AskFinalWrite()
{
    m_finalRequest = 0;
    if (!IsWorkerThread())
    {
        m_finalRequest = RequestWriteOut(true);
        return;
    }
    // The worker itself is dying: no one else will write its file.
    WriteOutAtExit();
}

bool CTavroImp::FinalWriteDone() const
{
    return !m_finalRequest || WrittenOut(m_finalRequest) || !IsRunning();
}
