// SPDX-License-Identifier: Apache-2.0
// The result of the last run, read from across a workbench: a green or red frame with an icon,
// a headline of a few words twice the log's size, and the details in the normal size (the whole
// result, the units, the file, the time, and for a failure why and what to do next). Its height
// follows its wrapped text (the window's page lays it out for its width), so no line of a result
// is cut; it is hidden while there is no result to show.
#pragma once

#include <QFrame>

class QLabel;

namespace flashgate {

class CResultTile : public QFrame {
  Q_OBJECT

 public:
  explicit CResultTile(QWidget* parent = nullptr);
  void Show(bool success, const QString& headline, const QString& detail);
  // Neither a success nor a failure: the operator chose that nothing be sent.
  void ShowNeutral(const QString& headline, const QString& detail);
  void Clear();
  QLabel* Headline() const { return m_headline; }
  QLabel* Detail() const { return m_detail; }

 private:
  QLabel* m_icon = nullptr;
  QLabel* m_headline = nullptr;
  QLabel* m_detail = nullptr;
};

}  // namespace flashgate
