#include "player/pipe_reader.h"

#include "platform/utf.h"
#include "player/recv_wnd.h"

void LineSplitter::Feed(std::string_view bytes, const LineHandler& onLine) {
    m_buffer.append(bytes);
    for (;;) {
        const size_t lf = m_buffer.find('\n', m_start);
        if (lf == std::string::npos) break;
        std::string_view line(m_buffer.data() + m_start, lf - m_start);
        m_start = lf + 1;
        if (line.empty()) continue;
        onLine(platform::RepairUtf8(line));
    }
    // Keep the tail only; compacting once the consumed part dominates keeps
    // a long line that arrives in many reads linear.
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.erase(0, m_start);
        m_start = 0;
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
    for (;;) {
        const ssize_t n = param->pipe->Read(block, sizeof block);
        if (n <= 0) break;
        splitter.Feed(std::string_view(block, static_cast<size_t>(n)), post);
    }
    param->recvWnd.Post(WM_PLAYER_PIPE_CLOSED);
}
