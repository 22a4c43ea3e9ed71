#include "player/pipe_reader.h"

#include "app/log.h"
#include "platform/util/utf.h"
#include "player/recv_wnd.h"

void LineSplitter::Feed(std::string_view bytes, const LineHandler& onLine, const DropHandler& onDrop) {
    while (!bytes.empty()) {
        if (m_skipping) {
            // The rest of a dropped line is never kept.
            const size_t lf = bytes.find('\n');
            if (lf == std::string_view::npos) return;
            bytes.remove_prefix(lf + 1);
            m_skipping = false;
            continue;
        }
        // Take no more than the current line may still grow by, so that an
        // endless line is cut at the cap, not after the whole read.
        const size_t room = m_maxLine + 1 - Pending();
        const std::string_view take = bytes.substr(0, room);
        bytes.remove_prefix(take.size());
        m_buffer.append(take);
        for (;;) {
            const size_t lf = m_buffer.find('\n', m_start + m_scanned);
            if (lf == std::string::npos) {
                m_scanned = m_buffer.size() - m_start;
                break;
            }
            std::string_view line(m_buffer.data() + m_start, lf - m_start);
            m_start = lf + 1;
            m_scanned = 0;
            if (line.empty()) continue;
            onLine(platform::RepairUtf8(line));
        }
        if (Pending() > m_maxLine) {
            m_buffer.clear();
            m_start = m_scanned = 0;
            m_skipping = true;
            if (onDrop) onDrop();
            continue;
        }
        // Keep the tail only; compacting once the consumed part dominates
        // keeps a long line that arrives in many reads linear.
        if (m_start == m_buffer.size()) {
            m_buffer.clear();
            m_start = 0;
        } else if (m_start > 0 && m_start >= m_buffer.size() / 2) {
            m_buffer.erase(0, m_start);
            m_start = 0;
        }
    }
}

void PipeReaderThread(PipeReaderParam* param) {
    LineSplitter splitter;
    char block[kPipeReadBlock];
    const auto post = [&](std::string line) {
        platform::Message msg{WM_PLAYER_COMMAND, 0, 0, platform::Payload::Make(std::move(line))};
        // A failed post leaves the line with us; it is dropped here.
        param->recvWnd.Post(msg);
    };
    const auto dropped = [] {
        WriteLog(LogChannel::Player, "pipe line longer than %zu bytes dropped", LineSplitter::kMaxLine);
    };
    for (;;) {
        const ssize_t n = param->pipe->Read(block, sizeof block);
        if (n <= 0) break;
        splitter.Feed(std::string_view(block, static_cast<size_t>(n)), post, dropped);
    }
    param->recvWnd.Post(WM_PLAYER_PIPE_CLOSED);
}
