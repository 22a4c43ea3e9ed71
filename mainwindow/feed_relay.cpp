// The live feeds' relays: what the now-playing watcher and the audio capture
// post to the main window goes to every running player. The list is copied
// under its lock and the commands are sent outside it; each proxy of the
// copy stays alive until its send has returned.
#include "mainwindow/main_dlg.h"
#include "players/protocol.h"

void CMainDlg::OnAppTrack(const std::string* json) {
    // An empty or missing payload still tells the pages that nothing is known.
    SendToPlayers({BuildTrackCommand(json ? *json : std::string())});
}

void CMainDlg::OnAppAudio(const SpectrumFrame* frame) {
    if (!frame) return;
    static_assert(kSpectrumBandCount == kSpectrumBands);
    SendToPlayers({BuildAudioCommand(*frame)});
}
