#pragma once
// Modal message dialogs of programs that have no window of their own (the
// uninstaller): a question answered Yes or No, and a notice with OK.
//
// Main thread only. Each call initialises the toolkit when that has not
// happened yet; without a display the question counts as not answered Yes
// and the notice is written to standard error instead.
#include <string>

namespace platform {

enum class NoticeKind { Information, Warning };

// Shows `text` under `caption` with Yes and No buttons, No the default (so
// Return and Escape both answer No), a question icon, kept above other
// windows. True only when the user chose Yes.
bool AskYesNo(const std::string& caption, const std::string& text);

// Shows `text` under `caption` with an OK button and the icon of `kind`.
// Returns once the user has dismissed it.
void ShowNotice(const std::string& caption, const std::string& text, NoticeKind kind);

}  // namespace platform
