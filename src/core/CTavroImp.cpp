#include "CTavroImp.h"
#include "CAnsiText.h"
#include "CBlockCache.h"
#include "CCrashHooks.h"
#include "CFormatText.h"
#include "CProcessState.h"
#include "CUtf8Text.h"
#include "CLogPath.h"
#include "CProcessInfo.h"
#include "CLocalClock.h"
#include "CTickClock.h"
#include "CLocks.h"
#include "RecordHeap.h"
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
    : m_linkTransport(nullptr), m_linkLoss(m_format, *this), m_file(m_logFile, m_format),
      m_ring(nullptr), m_sinks(m_format), m_registered(nullptr), m_finalRequest(0),
      m_iniWatch(&CIniWatch::Library()), m_lastIniLook(0), m_timedOverride(false)
{
    m_link.Client().SetListener(&m_linkLoss);
    UseDelivery(&m_sinks);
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
    if (info)
        m_callback.Set(*info);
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
        m_file.Stop(); // a failed Open leaves no file held open
        m_link.Stop();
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
    m_link.SetOn(link);
    if (file)
        m_options.fetch_or(TAVRO_OPT_FILE_ACTIVE);
    else
        m_options.fetch_and(~TAVRO_OPT_FILE_ACTIVE);
    // The server gets the record's own bytes before anything renders it; the
    // callback is called after the file has been given the record. The
    // callback's sink is there even when none is set now: one may be set
    // while the logger runs.
    m_sinks.Clear();
    if (link)
        (void)m_sinks.Add(&m_link);
    if (file)
        (void)m_sinks.Add(&m_file);
    (void)m_sinks.Add(&m_callback);
    if (m_debuggerOutput)
        (void)m_sinks.Add(&m_debugger);
    return file || link || m_callback.IsSet();
}

bool CTavroImp::OpenSinks(const CLevelOverride& setting, const SYSTEMTIME& now)
{
    const uint32_t options = m_options.load();
    const bool link = m_link.IsOn();
    // The server program starts first, so that it comes up while the file opens.
    const bool mayStart = link && !(options & TAVRO_OPT_NO_SERVER_START);
    const bool startedNow = mayStart && CProcessState::ClaimServerStart();
    if (startedNow)
        StartServerProgram();

    m_format.Prepare(m_params.module, options, m_preciseTime, m_maxBufLines);
    m_form = m_fileForm;
    m_format.SetLineForm(m_form.JsonLines(), m_form.Utf8());
    m_debugger.Enable(m_debuggerOutput != 0, m_form.Utf8());
    m_finalRequest = 0;
    // The thread caches' free blocks count against the bound too; they take
    // at most half of the least one.
    static_assert(CThreadBlockCache::kHeldLimit <= (1 << 20) / 2, "caches within half a MiB");
    SetQueueBound(m_maxQueueMiB << 20);

    // The sinks are ready before the worker starts and logging calls are
    // accepted, so every accepted message reaches every sink.
    const bool file = m_params.fileOutput && m_params.level; // as DecideSinks has it
    if (!m_file.Start(file, m_flushIntervalMs, m_flushLevel))
        return false;
    if (file)
    {
        bool namedForDay = false, namedForTime = false;
        const wchar_t* path = CLogPath::ResolveLogPath(
            m_params.logPath, m_params.fileFlags, CProcessState::ModuleDirectory(), m_resolvedPath,
            &now, &namedForDay, &namedForTime);
        const DWORD disposition =
            (m_params.fileFlags & TAVRO_FILE_APPEND) ? OPEN_ALWAYS : CREATE_ALWAYS;
        m_logFile.KeepFiles(m_maxFiles, m_dailyRollOver && namedForDay ? &now : nullptr);
        m_logFile.CountStampedNames(namedForTime  ? CLogNameSet::kStampDateTime
                                    : namedForDay ? CLogNameSet::kStampDate
                                                  : CLogNameSet::kStampNone);
        m_logFile.MarkNewFiles(m_form.ByteOrderMark());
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
    CClientSocket& client = m_link.Client();
    client.SetTransport(transport); // null fails the connect
    char address[16];
    CopyServerAddress(address);
    if (client.Connect(address, m_serverPort, m_params.module))
        return true;
    if (!restartServer)
        return false;
    StartServerProgram();
    if (transport == m_tcp.get())
        m_tcp->SetConnectTimeout(m_connectTimeoutMs);
    return client.Connect(address, m_serverPort, m_params.module) != 0;
}

int CTavroImp::Close(int mode)
{
    if (IsWorkerThread())
        return 0; // refused: a callback cannot wait for its own thread
    StopWorker(mode == 1 ? 1 : 0);
    if (WorkerWasCut())
    {
        // The worker's thread was ended in the middle of its loop: the process
        // is ending (a plug-in's detach or a global's destructor runs once the
        // other threads are gone) or the host ended the thread. What it left
        // goes into the file the way the exit path writes it, before the
        // logger leaves the registry, without waiting for any lock an ended
        // thread may hold; the link's threads are gone too.
        // The file stays open: the ended worker may hold its lock.
        if (CProcessState::Ending())
        {
            dlheap_enter_last_thread();
            // Every other logger's worker has ended too: the locks they held
            // are let go of before this one writes.
            CLoggerRegistry::ForEach([](IFinalWrite* logger) { logger->SettleAtExit(); });
        }
        m_file.WriteOutAtExit(*this, CFileSink::ExitWay::kWorkerCut);
    }
    else
    {
        m_link.Stop();
        m_file.Stop();
    }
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
    return LogNarrow(level, text, module);
}

int CTavroImp::LogNarrow(unsigned level, const char* text, const char* module)
{
    if (!m_form.Utf8() || !text || !IsRunning())
        return LogText(level, text, module);
    if (DropsUnformatted(level))
        return 1;
    const CUtf8Text utf8(text, m_form.NarrowIsUtf8());
    return utf8.Text() ? LogText(level, utf8.Text(), module) : (IsFiltered(level) ? 1 : 0);
}

int CTavroImp::LogRawStrW(unsigned level, const wchar_t* text, const char* module)
{
    if (!IsRunning() || !text)
        return 0;
    if (DropsUnformatted(level))
        return 1; // dropped whatever its text: not worth converting
    if (m_form.Utf8())
    {
        const CUtf8Text utf8(text);
        return utf8.Text() ? LogText(level, utf8.Text(), module) : (IsFiltered(level) ? 1 : 0);
    }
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
    CTickClock::Stamp(&now);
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
    return text.Length() > 0 ? LogNarrow(level, text.Text(), module) : 0;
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
    CTickClock::Stamp(&now);
    return Queue(m_format.BuildDataRecord(level, data, length, direction,
                                          reinterpret_cast<const int32_t*>(total), &now, module));
}

LogRecord* CTavroImp::MakeNotice(const char* text)
{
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

void CTavroImp::WriteOutAtExit()
{
    m_file.WriteOutAtExit(*this, CFileSink::ExitWay::kProcessEnd);
}

void CTavroImp::SettleAtExit()
{
    if (m_file.IsOn())
        (void)m_logFile.SettleAtExit();
}

void CTavroImp::TakeOverAtCrash()
{
    if (IsWorkerThread() || !IsRunning() || !ThreadId())
        return;
    CNullHandle worker(OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, ThreadId()));
    if (!worker || SuspendThread(worker.Get()) == DWORD(-1))
        return;
    // A suspension takes effect once the context can be read. The worker
    // stays suspended: it must not write the file again. It may hold the
    // heap's lock: from here on no thread waits for that.
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    (void)GetThreadContext(worker.Get(), &context);
    dlheap_enter_last_thread();
    // Other host threads still run: the queue is sealed as it is taken, so a
    // later call returns 0 (and is counted) rather than 1 for a line that
    // would never be written.
    m_file.WriteOutAtExit(*this, CFileSink::ExitWay::kWorkerSuspended);
    m_finalRequest = 0; // done: the crash path waits for it no more
}

void CTavroImp::AskFinalWrite()
{
    m_finalRequest = 0;
    if (!IsWorkerThread())
    {
        m_finalRequest = RequestFinalWriteOut();
        return;
    }
    // The worker itself is dying: no one else will write its file. The queue
    // is sealed as it is taken, so that no later call returns 1.
    m_file.WriteOutAtExit(*this, CFileSink::ExitWay::kCrashOnWorker);
}

bool CTavroImp::FinalWriteDone() const
{
    return !m_finalRequest || WrittenOut(m_finalRequest) || !IsRunning();
}
