// CLogFormat renders a LogRecord as log text (bracketed columns, or one JSON object a line
// through CJsonLine) and holds what the builders stamp into records.
// Prepare runs on the opening thread before the worker starts, FormatRecord on the worker alone,
// builders and CanRender on any thread. No lock: the shared buffer's count changes on the rendering
// thread only, and the precise clock is atomic.
#pragma once
#include "CPreciseClock.h"
#include "FormatBuffer.h"
#include "LogRecord.h"
#include <cstdint>

class CLogFormat
{
public:
    // Option bits the renderer reads; every other bit of the option word is ignored.
    static constexpr uint32_t kColumnModule = 0x1;
    static constexpr uint32_t kColumnThread = 0x2;
    static constexpr uint32_t kColumnLevel = 0x4;
    static constexpr uint32_t kColumnTime = 0x8;

    CLogFormat();
    virtual ~CLogFormat();
    CLogFormat(const CLogFormat&) = delete;
    CLogFormat& operator=(const CLogFormat&) = delete;

    // Loads the logger's settings at Open: the module name (cut to 11
    // characters; null keeps "UNKNOWN"), the option word, the precise-time
    // switch and the line limit; allocates the shared buffer if there is none
    // (a failure leaves it null and every record gets a buffer of its own);
    // takes the calling thread as the opening thread; with preciseTime nonzero
    // restarts the process-wide precise clock.
    void Prepare(const char* module, uint32_t optionWord, int32_t preciseTime, int32_t maxBufLines);
    // With on, the thread column shows each record's own thread id instead of
    // the opening thread's: the log server renders records of other processes.
    void UseRecordThreadId(bool on) { m_recordThread = on; }
    // How the next records are written, set with Prepare on the opening thread:
    // json renders one JSON object per record and line (CJsonLine); utf8Text
    // marks every text record the builders make as UTF-8 (kTextIsUtf8), which
    // the caller promises its text is. Both off (the default): the columns.
    void SetLineForm(bool json, bool utf8Text)
    {
        m_json = json;
        m_textMark = utf8Text ? kTextIsUtf8 : 0;
    }
    [[nodiscard]] bool JsonLines() const { return m_json; }

    // Renders record. *precise (if not null) receives the precise value, 0.0
    // with the switch off; *message (if not null) the address in the text where
    // the message proper begins. The caller owns one reference and releases it
    // through the buffer's release function before rendering the next record.
    // Null when record is null or of an unknown kind, the text would not fit in
    // a block, or the heap has nothing.
    [[nodiscard]] FormatBuffer* FormatRecord(const LogRecord* record, double* precise,
                                             const char** message);
    // Renders a text record in the columns form straight into dest, which
    // has room bytes, as FormatRecord would render it (the precise value
    // measured here), without a NUL: the text's length; 0, with nothing
    // counted, for a JSON line, a data record, or room less than the longest
    // such text may need (the caller then renders through FormatRecord).
    // Rendering thread.
    [[nodiscard]] uint32_t RenderLineInto(const LogRecord& record, char* dest, uint32_t room);
    // The same with a precise value measured by the caller; printed only while
    // the precise-time switch is on.
    [[nodiscard]] FormatBuffer* RenderRecord(const LogRecord* record, double preciseValue,
                                             const char** message);

    // False when a record of this kind (kRecordText / kRecordData) and payload
    // length could not be rendered whatever its columns and header hold: its
    // text would not fit in a block. The entry points ask before building.
    [[nodiscard]] bool CanRender(uint32_t kind, uint32_t payloadLength) const;

    // The record builders, stamped with this formatter's default module,
    // opening thread id and marker lengths. Null as the builders return it.
    [[nodiscard]] LogRecord* BuildTextRecord(const char* text, unsigned level,
                                             const SYSTEMTIME* time, unsigned direction,
                                             const char* module) const;
    [[nodiscard]] LogRecord* BuildDataRecord(unsigned level, const void* data, uint32_t length,
                                             unsigned direction, const int32_t* total,
                                             const SYSTEMTIME* time, const char* module) const;
    [[nodiscard]] LogRecord* BuildDataRecordWithTotal(unsigned level, const void* data,
                                                      uint32_t length, unsigned direction,
                                                      int32_t total, const SYSTEMTIME* time,
                                                      const char* module) const;
    // What the builders stamp into a record.
    RecordOrigin Origin() const
    {
        return RecordOrigin{m_module, m_threadId, m_markerLengths, &m_header};
    }

    // The settings Prepare loaded, and the shared buffer (null until a Prepare allocates it).
    [[nodiscard]] const char* DefaultModule() const { return m_module; }
    uint32_t OpeningThreadId() const { return m_threadId; }
    uint32_t OptionBits() const { return m_options; }
    [[nodiscard]] const int32_t* MarkerLengths() const { return m_markerLengths; }
    [[nodiscard]] bool PreciseTime() const { return m_precise != 0; }
    int32_t LineLimit() const { return m_lineLimit; }
    [[nodiscard]] const FormatBuffer* SharedBuffer() const { return m_shared; }
    // The process is ending and the worker thread is gone, perhaps in the
    // middle of a rendering: the shared buffer's reference that it held is
    // void, so that the exit path renders into it without the heap.
    void ReclaimSharedBuffer()
    {
        if (m_shared)
            m_shared->refCount = 1;
    }

    // The exit path's own buffer (null: none), with a text area of area
    // bytes, made zeroed with NewFormatBuffer and not owned: a record that
    // neither the shared buffer nor the heap can serve is rendered into it
    // while it is free and large enough. Set by the rendering thread; set
    // back to null before the buffer goes.
    void UseSpareBuffer(FormatBuffer* spare, uint32_t area)
    {
        if (spare == m_spare)
            return;
        m_spare = spare;
        m_spareArea = spare ? area : 0;
        m_spareDirty = 0;
    }

    // The host callback's time string of record: "YYYY-MM-DD hh:mm:ss:mmm",
    // with precise set followed by "(value)" printed as %03.6f; zero-filled
    // and cut to 63 characters and a NUL.
    static void FormatTimeString(const LogRecord& record, bool precise, double value, char out[64]);

    // Milliseconds since the latest Prepare with precise time on, read now.
    [[nodiscard]] static double MeasurePreciseValue() { return CPreciseClock::Measure(); }

private:
    // The columns of record at p, and the space after them if there are any; the end of the text.
    char* PutPrefix(char* p, const LogRecord& record, double preciseValue);
    char* PutTimeColumn(char* p, const SYSTEMTIME& time, double preciseValue);
    // The thread column shows threadId from now on.
    void SetThreadColumn(uint32_t threadId);
    // A text record, and a data record's dump, behind the prefix of prefixLength characters
    // (for a data record, columns and header line). Null when no buffer can be had. Inline:
    // RenderRecord in CLogFormat.cpp is their only caller, and the call costs per record.
    [[nodiscard]] inline FormatBuffer* RenderText(const LogRecord& record, const char* prefix,
                                                  uint32_t prefixLength, const char** message);
    [[nodiscard]] inline FormatBuffer* RenderDump(const LogRecord& record, const char* prefix,
                                                  uint32_t prefixLength, const char** message);
    // The record as one JSON line (CJsonLine); *message the start of its text or data value.
    [[nodiscard]] FormatBuffer* RenderJson(const LogRecord& record, double preciseValue,
                                           const char** message);
    // A buffer of at least needed bytes of text area: the shared one while it is free and large
    // enough, else a block of its own; null when needed is too large or the heap has nothing.
    [[nodiscard]] FormatBuffer* Acquire(uint64_t needed);
    // Ends the text of buffer at end (NUL, length, zeroes behind it up to needed bytes), stores
    // text + messageAt through message (if not null); returns buffer.
    FormatBuffer* Finish(FormatBuffer* buffer, char* end, uint64_t needed, uint32_t messageAt,
                         const char** message);

    // Fields the record builders and Prepare know.
    char m_module[12];
    uint32_t m_threadId;
    LogRecord m_header; // what every record built here starts as
    uint32_t m_options;
    int32_t m_markerLengths[4];
    FormatBuffer* m_shared;
    FormatBuffer* m_spare; // the exit path's, while it renders
    uint32_t m_spareArea;
    uint32_t m_spareDirty; // bytes of the spare's text area that may be nonzero
    int32_t m_precise;
    int32_t m_lineLimit;
    bool m_json;        // JSON lines instead of the columns
    uint8_t m_textMark; // the reserved byte of every text record built

    // Renderer state, worker thread only. It opens a cache line of its own,
    // off the line of the fields above, which every logging thread reads for
    // each record while the worker writes this state for each record it
    // renders.
    alignas(64) uint32_t m_sharedDirty;  // bytes of the shared text area that may be nonzero
    char m_threadColumn[16]; // "[%08d]" of the opening thread id
    uint32_t m_threadColumnLength;
    WORD m_cachedSecond[6]; // year, month, day, hour, minute, second of m_cachedTime
    bool m_cachedValid;
    char m_cachedTime[40]; // "[YYYY-MM-DD hh:mm:ss:" for m_cachedSecond
    uint32_t m_cachedTimeLength;
    uint32_t m_offsetMinute;    // the local minute m_offset was read for (0: none yet)
    int32_t m_offset;           // the UTC offset JSON times carry, in minutes east
    bool m_offsetKnown;         // the clock had one
    bool m_recordThread;        // the thread column follows the record's thread id
    uint32_t m_columnThreadId; // the id m_threadColumn shows
    alignas(64) char m_lineEnd; // and off the line of whatever follows the formatter
};
