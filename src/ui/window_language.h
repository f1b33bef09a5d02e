// SPDX-License-Identifier: Apache-2.0
// The window's language: its own translation (flashgate_LANG.qm, made with Qt Linguist) and Qt's
// for the standard buttons, chosen from the languages the user asks for (LANGUAGE, then LANG and
// LC_MESSAGES). With none that the window has, or with English, every text stays as written.
#pragma once

#include <QString>

#include "run/words.h"

class QCoreApplication;

namespace flashgate {

// Installs the translations for the user's language; returns the language the window speaks
// ("de"; "en" where it stays English). Once, before the window is made.
QString InstallWindowLanguage(QCoreApplication& application);
// The words for the Qt-free code, looked up in the installed translation. A translation whose
// placeholders are not its English text's is not used: the English is shown instead.
const CWords& WindowWords();
// Where the window's translations are looked for: beside the program (a build), then the
// installed share folder.
QString WindowTranslationsFolder();

}  // namespace flashgate
