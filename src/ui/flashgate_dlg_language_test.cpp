// SPDX-License-Identifier: Apache-2.0
// The window in the language its user asks for. Run twice by ctest: with LANGUAGE=de every text
// it shows, on its controls, in History, in Add units and after runs, is German; with
// LANGUAGE=en it is the English the code holds, unchanged.
#include "ui/window_language.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include "image/hex_writer.h"
#include "fast_timing.h"
#include "test_support.h"
#include "window_test_support.h"
#include "ui/flashgate_dlg.h"
#include "ui/history_view.h"
#include "ui/shift_view.h"
#include "ui/units_dialog.h"
#include "run/outcome_table.h"
#include "ui/window_words.h"

namespace flashgate {
namespace {

bool German() { return qEnvironmentVariable("LANGUAGE").startsWith(QStringLiteral("de")); }

// Words of English that German does not use ("was" and "Phase" it does): a text that holds one
// was left untranslated. Values (addresses, CRCs, serials, file names, product names) hold none.
const QRegularExpression& EnglishWords() {
  static const QRegularExpression kWords(
      QStringLiteral("\\b([Tt]he|and|of|to|is|were|[Nn]ot?|with|for|from|[Tt]his|that|has|[Uu]nits?|[Rr]uns?|[Ff]ile|"
                     "[Dd]evice|[Vv]erified|[Ff]ailed|sent|erased|waits|again|answer|[Ss]hift|[Ll]ist|[Ll]oad|"
                     "[Hh]istory|[Aa]dd|[Cc]lear|[Ss]top|[Rr]etry|[Pp]rogram|programmed|[Pp]assed|[Oo]utcome|[Ww]hen|"
                     "[Ll]ine|yet|[Bb]oot loader)\\b"));
  return kWords;
}

// Every text a person can see or hear from widget and its children: captions, tool tips,
// placeholders, titles, names read out, column headers, list and combo entries.
QStringList ShownTexts(const QWidget& widget) {
  QStringList texts{widget.windowTitle(), widget.toolTip(), widget.accessibleName()};
  const auto add = [&](const QWidget* each) {
    texts << each->toolTip() << each->accessibleName();
    if (const auto* label = qobject_cast<const QLabel*>(each)) texts << label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(each)) texts << button->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(each)) texts << edit->placeholderText();
    if (const auto* combo = qobject_cast<const QComboBox*>(each)) {
      for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    }
    if (const auto* table = qobject_cast<const QTableWidget*>(each)) {
      for (int column = 0; column < table->columnCount(); ++column) {
        if (const QTableWidgetItem* header = table->horizontalHeaderItem(column)) texts << header->text();
        for (int row = 0; row < table->rowCount(); ++row) {
          if (const QTableWidgetItem* cell = table->item(row, column)) texts << cell->text();
        }
      }
    }
    if (const auto* list = qobject_cast<const QListWidget*>(each)) {
      for (int row = 0; row < list->count(); ++row) texts << list->item(row)->text();
    }
  };
  add(&widget);
  for (const QWidget* child : widget.findChildren<QWidget*>()) add(child);
  texts.removeAll(QString());
  return texts;
}

// The texts of widget that still read as English; the test names them.
QStringList Untranslated(const QWidget& widget) {
  QStringList left;
  for (const QString& text : ShownTexts(widget)) {
    // "&Programmieren" is read as "Programmieren"; HTML is read without its tags.
    QString read = text;
    read.remove(QLatin1Char('&')).remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    if (EnglishWords().match(read).hasMatch()) left << text;
  }
  return left;
}

// The mnemonics of a window's buttons and labels: each letter reaches one control.
QStringList RepeatedMnemonics(const QWidget& window) {
  QStringList seen;
  QStringList repeated;
  for (const QWidget* child : window.findChildren<QWidget*>()) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(child)) text = label->buddy() ? label->text() : QString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(child)) text = button->text();
    const qsizetype at = text.indexOf(QRegularExpression(QStringLiteral("&[^&]")));
    if (at < 0 || !child->isVisibleTo(&window)) continue;
    const QString key = text.mid(at + 1, 1).toLower();
    if (seen.contains(key)) repeated << text;
    seen << key;
  }
  return repeated;
}

}  // namespace

class WindowLanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    test::UseOwnSettings(m_settingsDir, "flashgate-gui-language-test");
    m_language = InstallWindowLanguage(*qApp);
  }

  void TheLanguageAskedForIsTheOneSpoken() {
    CFlashgateDlg dialog(test::FastTiming());
    if (German()) {
      QCOMPARE(m_language, QStringLiteral("de"));
      QCOMPARE(dialog.ProgramButton()->text(), QStringLiteral("&Programmieren"));
      QCOMPARE(dialog.LoadButton()->text(), QStringLiteral("&Firmware laden"));
      // Qt's own words for the standard buttons come in the same language.
      QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
      QCOMPARE(buttons.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Ja"));
      QCOMPARE(buttons.button(QDialogButtonBox::No)->text(), QStringLiteral("&Nein"));
    } else {
      QCOMPARE(m_language, QStringLiteral("en"));
      QCOMPARE(dialog.ProgramButton()->text(), QStringLiteral("&Program"));
      QCOMPARE(dialog.LoadButton()->text(), QStringLiteral("&Load Firmware"));
      QCOMPARE(dialog.HistoryButton()->text(), QStringLiteral("&History\u2026"));
    }
  }

  // Every control of the window, History and Add units; each mnemonic reaches one control.
  void EveryControlSpeaksIt() {
    if (!German()) QSKIP("the English texts are those the other window tests compare");
    CFlashgateDlg dialog(test::FastTiming());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY2(Untranslated(dialog).isEmpty(), qPrintable(Untranslated(dialog).join(QStringLiteral(" | "))));
    QVERIFY2(RepeatedMnemonics(dialog).isEmpty(), qPrintable(RepeatedMnemonics(dialog).join(QStringLiteral(" | "))));
    test::Picture(dialog, "german-start");
    CHistoryView history((m_settingsDir.Path() / "none.sqlite").string(), &dialog);
    history.show();
    QVERIFY2(Untranslated(history).isEmpty(), qPrintable(Untranslated(history).join(QStringLiteral(" | "))));
    QVERIFY2(RepeatedMnemonics(history).isEmpty(), qPrintable(RepeatedMnemonics(history).join(QStringLiteral(" | "))));
    CUnitsDialog units(&dialog, [](const QString&) { return std::string(); });
    units.show();
    QVERIFY2(Untranslated(units).isEmpty(), qPrintable(Untranslated(units).join(QStringLiteral(" | "))));
  }

  // After a verified unit and a silent one: the tile, the table, the shift line, its recent units
  // and the title, in German; the values (address, CRC, file) as they are.
  void ResultsAndTheShiftSpeakIt() {
    if (!German()) QSKIP("the English texts are those the other window tests compare");
    test::CTempDir dir;
    qputenv("FLASHGATE_HISTORY", QByteArray::fromStdString((dir.Path() / "history.sqlite").string()));
    qputenv("FLASHGATE_LOCK_SCOPE", QByteArray::fromStdString("language-test-" + std::to_string(QCoreApplication::applicationPid())));
    auto sim = test::StartWindowSim(61);
    QVERIFY(sim);
    CFlashgateDlg dialog(test::FastTiming());
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 20, 7)))));
    for (const int host : {61, 62}) {
      dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(test::kWindowBlock, host)));
      dialog.OnProgram();
      QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 30000);
      QVERIFY2(Untranslated(dialog).isEmpty(), qPrintable(Untranslated(dialog).join(QStringLiteral(" | "))));
    }
    QCOMPARE(dialog.ResultHeadline()->text(), QStringLiteral("Fehlgeschlagen"));
    QVERIFY(dialog.ResultDetail()->text().contains(QStringLiteral("Warum: die Einheit hat nie geantwortet.")));
    QVERIFY(dialog.windowTitle().startsWith(QStringLiteral("\u2717 Fehlgeschlagen")));
    test::Picture(dialog, "german-after-runs");
    qunsetenv("FLASHGATE_HISTORY");
    qunsetenv("FLASHGATE_LOCK_SCOPE");
  }

  // The words of the Qt-free code in German for every outcome a unit can end with; a
  // translation whose placeholders differ from its English is never used.
  void EveryOutcomeIsSaidInIt() {
    if (!German()) QSKIP("the English words are compared by window_words_test");
    for (const COutcomeRow& row : AllOutcomes()) {
      CUnitTable units;
      units.SetTargets({{"127.0.6.63", 0x7F00063F, "SN-1"}});
      CDeviceResult result;
      result.command = ECommand::Program;
      result.outcome = row.outcome;
      result.phases = {{"programming", 0.0, 1.0}};
      units.BeginRun(units.AllRows());
      units.Started(0);
      units.Ended(result);
      const CTileWords tile = ResultWords(units, "fw.hex", 1.0, 1, {}, WindowWords());
      for (const std::string& text : {tile.headline, tile.detail, tile.status}) {
        QVERIFY2(!EnglishWords().match(QString::fromStdString(text)).hasMatch(), text.c_str());
      }
      const std::string word = WindowWords().Word("Outcome", OutcomeWords(row.name));
      QVERIFY2(word != OutcomeWords(row.name), row.name);
    }
    QCOMPARE(WindowWords().Text("Number", ","), std::string("."));
  }

 private:
  test::CTempDir m_settingsDir;
  QString m_language;
};

}  // namespace flashgate

QTEST_MAIN(flashgate::WindowLanguageTest)
#include "flashgate_dlg_language_test.moc"
