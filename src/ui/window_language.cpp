// SPDX-License-Identifier: Apache-2.0
#include "ui/window_language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>

namespace flashgate {
namespace {

// "{}", "{:.1f}", "%1": what a text is filled with, in order for fmt and as a set for Qt.
QStringList Placeholders(const QString& text) {
  // Matches a brace pair with no brace inside, or % with one digit from 1 to 9. The list built
  // from it keeps the order of the text and repeats, so comparing two lists also compares order
  // and number.
  static const QRegularExpression kPlaceholder(QStringLiteral("\\{[^{}]*\\}|%[1-9]"));
  QStringList found;
  for (auto match = kPlaceholder.globalMatch(text); match.hasNext();) found << match.next().captured();
  return found;
}

std::string Translate(const char* context, const char* english) {
  const QString source = QString::fromUtf8(english);
  const QString translated = QCoreApplication::translate(context, english);
  // QCoreApplication::translate gives the source back when it finds nothing, which ends here too.
  // A translation of "{} of {} verified" with a single "{}" yields a list of one against two, so
  // the English is returned and the arguments still fit.
  if (translated == source || Placeholders(translated) != Placeholders(source)) return english;
  return translated.toStdString();
}

}  // namespace

QString WindowTranslationsFolder() {
  const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
  if (QDir(beside).exists()) return beside;
  return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/flashgate/translations");
}

QString InstallWindowLanguage(QCoreApplication& application) {
  const QLocale locale;
  auto* own = new QTranslator(&application);
  if (!own->load(locale, QStringLiteral("flashgate"), QStringLiteral("_"), WindowTranslationsFolder())) {
    // The application is the parent and would otherwise keep the unloaded translator until it
    // ends.
    delete own;
    return QStringLiteral("en");
  }
  QCoreApplication::installTranslator(own);
  // Yes, No, Cancel and the file dialog in the same language as the rest.
  auto* qt = new QTranslator(&application);
  // Qt's own translation is optional: without it the window's texts stay translated and the
  // returned language is the same.
  if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qt);
  } else {
    delete qt;
  }
  // Only the part before the first underscore is returned: "de_AT" becomes "de".
  return own->language().section(QLatin1Char('_'), 0, 0);
}

const CWords& WindowWords() {
  static const CWords words{&Translate};
  return words;
}

}  // namespace flashgate
