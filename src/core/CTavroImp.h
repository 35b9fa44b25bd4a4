// CTavroImp: the logger: its entry points, Open and Close, the server program
// and its link, following Tavro.ini; owns its worker (thread, queue, flags),
// formatter, back-trace ring and its sinks (file, callback, link), to which
// the worker delivers through a CSinkSet. Entry points run on any host
// threads (the formatted ones expand into buffers private to the call); Open,
// Close and Release on one host thread at a time, SetCallBack on any. The
// ring lock guards the ring; the queue takes no lock. The exit and crash
// paths reach an open logger through CLoggerRegistry (IFinalWrite).
#pragma once
#include "CTavroBase.h"
#include "CCallbackSink.h"
#include "CFileSink.h"
#include "CLinkSink.h"
#include "CLogFormat.h"
#include "CLinkLossNote.h"
#include "CSinkSet.h"
#include "CTcpTransport.h"
#include "CCircleTrList.h"
#include "CIniWatch.h"
#include "CRecordWorker.h"
#include "CLoggerRegistry.h"
#include "IFinalWrite.h"
#include "CSimpleLock.h"
#include "CDebuggerSink.h"
#include <atomic>
#include <memory>

class CTavroImp final : public CTavroBase, public CRecordWorker, public IFinalWrite
{
public:
    // Null when the object or one of its members cannot be created.
    static CTavroImp* Create();
    // Closes an open logger first, as Close(0): what is queued is delivered
    // and the worker has ended before any member goes.
    ~CTavroImp() override;

    void SetCallBack(const TavroCallbackInfo* info) override;
    int Open(const TavroOpenParams* params) override;
    int Close(int mode) override;
    void Release() override { CTavroBase::Release(); }
    int LogRawStrA(unsigned level, const char* text, const char* module) override;
    int LogRawStrW(unsigned level, const wchar_t* text, const char* module) override;
    int LogFmtStrExA(const char* module, unsigned level, const char* format, ...) override;
    int LogFmtStrA(unsigned level, const char* format, ...) override;
    int LogFmtStrExW(const char* module, unsigned level, const wchar_t* format, ...) override;
    int LogFmtStrW(unsigned level, const wchar_t* format, ...) override;
    int LogBufData(unsigned level, const void* data, unsigned length, unsigned direction,
                   const int* total, const char* module) override;
    int IsOpen() override { return IsRunning() ? 1 : 0; }
    // Tavro_Flush: 1 once every message that the calling thread logged before
    // the call has reached the callback, the link and the file (handed to
    // WriteFile); 0 on timeout, on the worker thread, or when not open.
    [[nodiscard]] int Flush(unsigned timeoutMs) { return WriteOutAndWait(timeoutMs); }

    void WriteOutAtExit() override;
    void SettleAtExit() override;
    void TakeOverAtCrash() override;
    void AskFinalWrite() override;
    bool FinalWriteDone() const override;
    void UpdateTraceList(unsigned level) override;

    // The formatted operations' common body: 1 when the expansion was
    // accepted, 0 when the logger is closed, the format null, or the expansion
    // fails or is empty (also for a filtered message).
    [[nodiscard]] int LogFormattedA(const char* module, unsigned level, const char* format,
                                    va_list args);
    [[nodiscard]] int LogFormattedW(const char* module, unsigned level, const wchar_t* format,
                                    va_list args);

    // The transport the link uses from the next Open on: a stand-in (a test's),
    // not owned; null goes back to the logger's own TCP transport.
    void UseTransport(ILinkTransport* transport) { m_linkTransport = transport; }
    // Reads the settings of the Tavro.ini at path instead of the one beside
    // the library, and follows its override from the next Open on (a test's
    // file, in a folder of its own).
    void UseConfigurationFile(const wchar_t* path);

protected:
    LogRecord* MakeNotice(const char* text) override;
    // The idle worker wakes when the folder of Tavro.ini changes, and each
    // second while an override with an end holds (or the folder can't be
    // watched); it looks at the override then, and a few times a second
    // while busy.
    HANDLE WakeHandle() override { return m_iniWatch->ChangeHandle(); }
    DWORD WakeLimitMs() override;
    void OnWake(bool signalled) override;

private:
    CTavroImp();
    // The body of every text entry point, narrow text given: a filtered
    // message goes to the ring (1, kept or not), any other is queued (1) or
    // refused (0).
    [[nodiscard]] int LogText(unsigned level, const char* text, const char* module);
    // The same for the host's narrow text: converted to UTF-8 first when the
    // logger writes UTF-8.
    [[nodiscard]] int LogNarrow(unsigned level, const char* text, const char* module);
    // True when a message of this level is above the current level.
    [[nodiscard]] bool IsFiltered(unsigned level) const
    {
        return level > m_level.load(std::memory_order_relaxed);
    }
    // True when a message of this level would be dropped unseen: filtered,
    // and no ring to keep it.
    [[nodiscard]] bool DropsUnformatted(unsigned level) const;
    // Open's two steps. Records from the parameters and options which sinks
    // this run delivers to, in the set in their order; false when there are
    // none (no worker is needed).
    [[nodiscard]] bool DecideSinks();
    // Makes each chosen sink ready, then starts the worker; false when one
    // of them fails (the caller closes what was opened).
    // The worker starts with the level that setting (the override of
    // Tavro.ini at local time now) gives.
    [[nodiscard]] bool OpenSinks(const CLevelOverride& setting, const SYSTEMTIME& now);
    // Deletes the ring, if there is one, under the ring lock.
    void DropRing();
    // Moves every ring entry into the queue, oldest first; ring lock held.
    void FlushTraceList(CCircleTrList* ring);
    // Runs use with the ring under the ring lock, when there is a ring.
    template <typename Use> void WithRing(Use use);
    // The level-1 flush an entry point makes before queuing an error.
    void FlushBeforeError();
    // Queues an entry point's record (null: none could be built) behind the
    // ring's entries when it is an error: 1, or 0 when it was not queued
    // (no record, the queue's bound, or a Close that made its last look).
    [[nodiscard]] int Queue(LogRecord* record);
    // The module name a ring entry keeps: the caller's, or the default one.
    const char* RingModule(const char* module) const
    {
        return module ? module : m_format.DefaultModule();
    }
    void StartServerProgram();
    // Attaches the transport to the client and connects; true when the link is
    // up. With restartServer, a failed connect starts TavroHost.exe again (it
    // was started by an earlier Open and may have quit) and tries once more.
    [[nodiscard]] bool ConnectLink(bool restartServer);
    // Applies the override as Tavro.ini has it at local time now (fitRing:
    // the ring too; Open fits it at its end); returns the record that words a
    // change (null when there is none), at level 2.
    [[nodiscard]] LogRecord* FollowOverride(const CLevelOverride& setting, const SYSTEMTIME& now,
                                            bool fitRing);

    CLogFormat m_format;
    std::unique_ptr<CTcpTransport> m_tcp; // made at the first Open with the link on
    ILinkTransport* m_linkTransport;      // a stand-in that replaces m_tcp; not owned
    CLinkSink m_link;
    CLinkLossNote m_linkLoss; // tells the other sinks when the link ends by itself
    CFileSink m_file;
    CSimpleLock m_ringLock;
    std::atomic<CCircleTrList*> m_ring;
    // The worker takes the callback's lock for every record: the sink keeps
    // it off the line of the ring pointer, which every logging call reads.
    CCallbackSink m_callback;
    CSinkSet m_sinks;                         // what the worker delivers to, in order
    CLoggerRegistry::Slot* m_registered;      // while open
    uint32_t m_finalRequest;                  // the crash path's write-out request
    CIniWatch* m_iniWatch;                    // the library's, or m_ownIniWatch
    std::unique_ptr<CIniWatch> m_ownIniWatch; // from UseConfigurationFile
    DWORD m_lastIniLook;                      // tick of the worker's last look at it
    bool m_timedOverride;                     // an override with an end holds
    CFileForm m_form; // the file form of this run, copied at Open from the settings
    CDebuggerSink m_debugger;               // [Options] Debugger Output; the worker's
};
