// CRelaySpool: the relayed messages that the collector has not taken yet, on
// disk in one folder: segment files "<number of their first message, 16 hex
// digits>.spool" and "relay.state" (CRelaySpoolState), so that a restarted
// server sends what an earlier run left. A segment whose name does not fit
// the others is moved aside as "<name>.bad"; messages lost to damage are
// counted apart from those dropped for room. It owns its file handles and
// buffers; the relay's worker thread alone uses it, no lock.
#pragma once
#include "CHandle.h"
#include "CRelaySpoolState.h"
#include <windows.h>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CRelaySpool
{
public:
    // The files in folder (an absolute path) hold at most limitBytes; no
    // message is longer than maxMessage bytes.
    CRelaySpool(const std::wstring& folder, uint64_t limitBytes, uint32_t maxMessage);
    ~CRelaySpool();
    CRelaySpool(const CRelaySpool&) = delete;
    CRelaySpool& operator=(const CRelaySpool&) = delete;

    // Creates the folder when missing and takes up what an earlier run left:
    // its segments and its state. A segment whose number lies beyond any the
    // spool gives, or that is empty and continues no segment before it, is
    // moved aside as .bad (TakeNotes says so); a damaged or torn end of the
    // last segment is cut off, and the messages the state knew beyond it are
    // counted as damaged when the reader comes to them. False, with the
    // reason in *why, when the folder or its files can't be used.
    [[nodiscard]] bool Open(std::string* why);

    // Adds a message behind the others. When the files would grow past the
    // limit, the oldest segments are dropped first and their messages not yet
    // taken are counted as dropped. The message reaches the file at the next
    // Flush, or earlier when the buffer fills.
    void Append(const char* message, uint32_t length);
    // Counts n messages lost before they reached the spool.
    void CountDropped(uint64_t n) { m_dropped += n; }
    // Writes the appended messages to their file, and the state when it has
    // changed. Messages whose write failed are counted as dropped and the
    // file is cut back to its last whole message; false then.
    [[nodiscard]] bool Flush();

    // The next message to send, in order: *message (valid until the next call
    // of any member) of *length bytes with its *number. False when every
    // message has been handed out. A damaged stretch of a file is skipped,
    // and its messages are counted as damaged.
    [[nodiscard]] bool Next(const char** message, uint32_t* length, uint64_t* number);
    // The collector has taken every message up to and including number; they
    // are forgotten (at once in memory, on disk at the next Flush).
    void Taken(uint64_t number);
    // Hands out again from the oldest message not taken (after a reconnect).
    void Rewind();

    // Messages not yet taken, and the number of the oldest of them.
    uint64_t Held() const { return m_next - m_taken; }
    uint64_t OldestHeld() const { return m_taken; }
    // Messages handed out and not taken, waiting for the collector.
    uint64_t InFlight() const { return m_read - m_taken; }
    uint64_t Bytes() const { return m_bytes; }
    uint64_t Limit() const { return m_limit; }
    // Messages dropped for room (or that could not be written) since the
    // count was last cleared (kept across restarts).
    uint64_t Dropped() const { return m_dropped; }
    void ClearDropped() { m_dropped = 0; }
    // Messages lost to damaged files since the count was last cleared (kept
    // across restarts).
    uint64_t Damaged() const { return m_damaged; }
    void ClearDamaged() { m_damaged = 0; }
    // What Open found worth telling (segments moved aside), once.
    std::vector<std::string> TakeNotes() { return std::move(m_notes); }

    // Bytes each segment file grows to before the next one begins.
    uint64_t SegmentBytes() const { return m_segmentBytes; }

private:
    struct Segment
    {
        uint64_t first; // number of its first message
        uint64_t bytes; // its file's size, the write buffer included
    };
    struct Handed
    {
        uint64_t number;
        size_t segment; // index into m_segments
        uint64_t offset;
    };

    std::wstring SegmentPath(uint64_t first) const;
    // One past the numbers segment i can hold.
    uint64_t SegmentEnd(size_t i) const;
    // Finds where segment i's whole messages end: *endNumber is one past the
    // last whole one's number, *endBytes the file offset there; with cut the
    // rest of the file is cut off. False (with *why) when it can't be read.
    bool ScanSegment(size_t i, bool cut, uint64_t* endNumber, uint64_t* endBytes,
                     std::string* why);
    // Renames segment file first to <name>.bad and notes why.
    void MoveAside(uint64_t first, const char* why);
    // Takes up the segments found (sorted) against the state; false (with
    // *why) when the last can't be read.
    bool TakeUpSegments(uint64_t stateNext, bool stateValid, std::string* why);
    // The last segment's file for writing, cut to size bytes.
    bool OpenWriteFile(uint64_t size, std::string* why);
    void StartSegment();
    void DropOldest();
    void RemoveFront();
    bool WriteState();
    // The read cursor onto segment i, offset, number.
    void Seek(size_t i, uint64_t offset, uint64_t number);
    // Makes at least n bytes at the read cursor available; false at the end.
    bool Fill(size_t n);

    std::wstring m_folder;
    uint64_t m_limit;
    uint32_t m_maxMessage;
    uint64_t m_segmentBytes;
    std::deque<Segment> m_segments;
    uint64_t m_bytes;   // of all segments
    uint64_t m_next;    // number of the next message appended
    uint64_t m_taken;   // every message below it is taken
    uint64_t m_read;    // number of the next message handed out
    uint64_t m_dropped; // since last cleared
    uint64_t m_damaged; // since last cleared
    uint64_t m_savedTaken, m_savedDropped, m_savedNext, m_savedDamaged;
    std::vector<std::string> m_notes;

    CFileHandle m_writeFile; // the last segment
    std::string m_writeBuffer;
    uint64_t m_writeFirst; // number of the first buffered message

    CFileHandle m_readFile;
    size_t m_readSegment;  // index of the segment m_readFile reads
    uint64_t m_readOffset; // file offset of the next message to read
    std::vector<char> m_readBuffer;
    size_t m_bufferAt, m_bufferEnd; // unread bytes of m_readBuffer
    std::deque<Handed> m_handed;    // handed out, not taken, oldest first
    CRelaySpoolState m_state;
};
