// SPDX-License-Identifier: Apache-2.0
// What the window's Qt tests share: typing as a user does, the next tab stop, pictures for a
// person to look at, and a simulated device on one of the window's loopback addresses.
#pragma once

#include <memory>
#include <string>

#include <QApplication>
#include <QSettings>
#include <QTimer>
#include <QDir>
#include <QTest>
#include <QWidget>

#include "sim/device_sim.h"
#include "test_support.h"

namespace flashgate::test {

// The loopback block of the window's tests: 127.0.6.N.
inline constexpr int kWindowBlock = 6;

// Settings go to a folder of the test's own, never the user's, under a name of its own.
inline void UseOwnSettings(const CTempDir& folder, const char* application) {
  QCoreApplication::setOrganizationName(QStringLiteral("FlashgateTest"));
  QCoreApplication::setApplicationName(QString::fromLatin1(application));
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(folder.Path().string()));
}

// Types text key by key into whatever field has the focus, as a user does: '<' is Backspace,
// '^' pastes the clipboard.
inline void Type(const QString& keys) {
  for (const QChar c : keys) {
    QWidget* target = QApplication::focusWidget();
    QVERIFY(target != nullptr);
    if (c == QLatin1Char('<')) {
      QTest::keyClick(target, Qt::Key_Backspace);
    } else if (c == QLatin1Char('^')) {
      QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    } else {
      QTest::keyClick(target, c.toLatin1());
    }
  }
}

// The next widget Tab moves to: labels and hidden buttons in the chain are passed over.
inline QWidget* NextTabStop(QWidget* from) {
  QWidget* next = from->nextInFocusChain();
  while (next != from && (!(next->focusPolicy() & Qt::TabFocus) || next->isHidden())) next = next->nextInFocusChain();
  return next;
}

// Saves a picture of the window next to the build's other outputs, for a person to look at.
inline void Picture(QWidget& window, const char* name) {
  const QByteArray folder = qgetenv("FLASHGATE_SCREENSHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(QString::fromUtf8(folder));
  QVERIFY(window.grab().save(QString::fromUtf8(folder) + QStringLiteral("/%1.png").arg(QLatin1String(name))));
}

inline std::unique_ptr<CDeviceSim> StartWindowSim(int host, CDeviceSimOptions options = {}) {
  options.address = LoopbackAddress(kWindowBlock, host);
  options.bootDelayMs = 20;
  options.eraseTimeMs = 5;
  auto sim = std::make_unique<CDeviceSim>(options);
  std::string error;
  if (!sim->Start(error)) return nullptr;
  return sim;
}

// Closes any modal dialog that opens, and counts them: a scanner's Enter must open none, and a
// test that opens one never waits on a person. Checks every 10 ms for as long as it lives.
class CModalWatch {
 public:
  CModalWatch() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ++m_opened;
        modal->close();
      }
    });
    m_timer.start(10);
  }
  int Opened() const { return m_opened; }

 private:
  QTimer m_timer;
  int m_opened = 0;
};

}  // namespace flashgate::test
