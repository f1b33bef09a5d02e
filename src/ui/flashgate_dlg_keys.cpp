// SPDX-License-Identifier: Apache-2.0
// How the window answers the keyboard and the window system: Enter, Escape, closing, and a file
// dropped on it. A scanner ends each serial with Enter, so Enter must never do anything but what
// the Unit field asks; Escape stops a run and never closes the window.
#include "ui/flashgate_dlg.h"

#include <QApplication>
#include <QTimer>
#include <QLineEdit>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include "ui/ipv4_edit.h"

namespace flashgate {

void CFlashgateDlg::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* dropped = event->mimeData();
  if (!IsRunActive() && dropped->hasUrls() && dropped->urls().size() == 1 && dropped->urls().first().isLocalFile()) {
    // The file is read, never taken: a file manager must not delete it as after a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
}

void CFlashgateDlg::dropEvent(QDropEvent* event) {
  if (IsRunActive() || !event->mimeData()->hasUrls()) return;
  LoadFirmwareFile(event->mimeData()->urls().first().toLocalFile());
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// A dialog that hides, opened over this window (its parent chain ends here), hands the keyboard
// back once the event loop has finished closing it.
bool CFlashgateDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && watched != this && watched->isWidgetType()) {
    const auto* dialog = qobject_cast<QDialog*>(watched);
    bool ours = false;
    for (const QObject* owner = dialog != nullptr ? dialog->parent() : nullptr; owner != nullptr && !ours;
         owner = owner->parent()) {
      ours = owner == this;
    }
    if (ours && dialog->isWindow()) QTimer::singleShot(0, this, &CFlashgateDlg::RegainFocus);
  }
  return QDialog::eventFilter(watched, event);
}

void CFlashgateDlg::RegainFocus() {
  if (!isVisible() || QApplication::activeModalWidget() != nullptr) return;
  raise();
  activateWindow();
  if (m_unitEdit->isEnabled() && m_unitEdit->isVisible()) m_unitEdit->setFocus(Qt::OtherFocusReason);
}

void CFlashgateDlg::keyPressEvent(QKeyEvent* event) {
  // Enter presses a focused button while no run goes on; in the address or the unit it is the
  // unit's Enter; elsewhere it does nothing, and never closes the window, which could abort a
  // flash half way. During a run no button is pressed by it: a scanner's Enter must not open a
  // dialog over the result, nor stop the run.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    QWidget* focused = focusWidget();
    auto* button = qobject_cast<QPushButton*>(focused);
    if (m_deviceIp->isAncestorOf(focused) && !m_list.empty() && !IsRunActive()) {
      // The list is the target: an address typed here runs nothing until it is added.
      NoteAddress(tr("A list of %1 units is the target: Add puts this address in it; Clear list to program "
                                 "one unit")
                      .arg(m_list.size()));
    } else if (focused == m_unitEdit || m_deviceIp->isAncestorOf(focused)) {
      OnUnitEntered();
    } else if (button != nullptr && button->isEnabled() && !IsRunActive()) {
      button->click();
    }
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    OnStop();  // nothing when idle: the window stays, with its list and results
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool CFlashgateDlg::ConfirmClose() {
  if (!IsRunActive()) return true;
  QMessageBox question(QMessageBox::Question, QString::fromLatin1(kDialogTitle),
                       tr("A unit is being programmed. Closing now leaves it in its boot loader "
                                      "without a verified application.\n\nClose anyway?"),
                       QMessageBox::Yes | QMessageBox::No, this);
  question.setDefaultButton(QMessageBox::No);
  m_closeQuestion = &question;
  const int answer = question.exec();
  m_closeQuestion = nullptr;
  // A run that ended while the question was open answered it: there is nothing left to lose.
  if (answer != QMessageBox::Yes || !IsRunActive()) return false;
  StopRun();
  return true;
}

// Escape is handled above; what reaches here is a request to close (the window system's, or a
// caller's), which asks only while a run goes on.
void CFlashgateDlg::reject() {
  if (ConfirmClose()) QDialog::reject();
}

void CFlashgateDlg::closeEvent(QCloseEvent* event) {
  if (ConfirmClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace flashgate
