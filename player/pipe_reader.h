#pragma once
// The player's pipe reader: one thread that turns the bytes of the control
// process's pipe into command lines and posts each to the receive window.
#include <functional>
#include <string>
#include <string_view>

#include "platform/ipc/pipe.h"
#include "platform/system/post.h"

// Splits a byte stream at line feeds. Pure: no I/O, so tests drive it alone.
// A line is the bytes before a line feed; an empty line is skipped; a
// carriage return before the line feed stays part of the line; invalid UTF-8
// is replaced by U+FFFD (so a character split across two reads survives,
// since splitting happens on whole lines only). Bytes after the last line
// feed wait for more input and are discarded at the end of the stream.
//
// Each byte is searched for a line feed once, however many reads a line
// takes, so the work is linear in the input. A line longer than `maxLine`
// bytes is dropped: its bytes are let go as soon as it passes the cap, the
// rest of it up to its line feed is skipped, and `onDrop` hears of it once.
class LineSplitter {
public:
    using LineHandler = std::function<void(std::string line)>;
    using DropHandler = std::function<void()>;
    explicit LineSplitter(size_t maxLine = kMaxLine) : m_maxLine(maxLine) {}
    // Appends `bytes` and hands every complete line, in order, to `onLine`;
    // every line dropped for its length to `onDrop` (when given).
    void Feed(std::string_view bytes, const LineHandler& onLine, const DropHandler& onDrop = {});
    // Bytes received but not yet part of a complete line.
    size_t Pending() const { return m_buffer.size() - m_start; }

    // The longest command line a player takes: 16 MiB.
    static constexpr size_t kMaxLine = 16u << 20;

private:
    std::string m_buffer;
    size_t m_start = 0;       // first byte not yet consumed
    size_t m_scanned = 0;     // bytes from m_start on already known to hold no line feed
    bool m_skipping = false;  // inside a dropped line, until its line feed
    size_t m_maxLine;
};

// What the reader thread needs; owned by RunPlayer, which frees it only after
// the thread has ended.
struct PipeReaderParam {
    platform::PipeConnection* pipe = nullptr;  // read only by the thread
    platform::MailboxRef recvWnd;              // the receive window's mailbox
};

// Size of one read.
inline constexpr size_t kPipeReadBlock = 4096;

// Thread routine: reads 4096-byte blocks until the read fails or returns 0,
// posting WM_PLAYER_COMMAND with each line (payload: std::string, UTF-8) and
// finally WM_PLAYER_PIPE_CLOSED. A line that cannot be posted is dropped; a
// line over LineSplitter::kMaxLine is dropped with a log line.
// Touches nothing but the pipe, its buffer and the mailbox.
void PipeReaderThread(PipeReaderParam* param);
