// SPDX-License-Identifier: Apache-2.0
#include "ui/result_tile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace flashgate {
namespace {

// Large enough to read from the next bench, small enough to fit a low screen at scale 2.
constexpr double kHeadlineScale = 2.0;

}  // namespace

// The labels and layouts are children of the tile, so Qt deletes them with it. The tile starts
// hidden, and showing a result is what reveals it.
CResultTile::CResultTile(QWidget* parent) : QFrame(parent) {
  setAccessibleName(tr("Result"));
  m_icon = new QLabel(this);
  m_headline = new QLabel(this);
  m_headline->setWordWrap(true);
  m_headline->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont big = m_headline->font();
  // Scales the label's own font, so a 9 point default gives an 18 point headline.
  big.setPointSizeF(big.pointSizeF() * kHeadlineScale);
  big.setBold(true);
  m_headline->setFont(big);
  m_detail = new QLabel(this);
  m_detail->setWordWrap(true);
  m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* text = new QVBoxLayout;
  text->addWidget(m_headline);
  text->addWidget(m_detail);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(m_icon, 0, Qt::AlignTop);
  layout->addLayout(text, 1);
  hide();
}

void CResultTile::Show(bool success, const QString& headline, const QString& detail) {
  m_headline->setText(headline);
  m_detail->setText(detail);
  const int iconSize = m_headline->fontMetrics().height() * 2;
  m_icon->setPixmap(style()->standardIcon(success ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxCritical).pixmap(iconSize));
  // The sheet also applies to the child labels. QLabel derives from QFrame, so the first rule
  // colours their background too, and the second keeps their text white.
  setStyleSheet(success ? QStringLiteral("QFrame { background: #1e7b34; } QLabel { color: white; }")
                        : QStringLiteral("QFrame { background: #b3261e; } QLabel { color: white; }"));
  show();
}

void CResultTile::ShowNeutral(const QString& headline, const QString& detail) {
  m_headline->setText(headline);
  m_detail->setText(detail);
  const int iconSize = m_headline->fontMetrics().height() * 2;
  m_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(iconSize));
  setStyleSheet(QStringLiteral("QFrame { background: #4a5560; } QLabel { color: white; }"));
  show();
}

// The icon keeps its last picture, unseen while the tile is hidden; both ways of showing a result
// replace it first.
void CResultTile::Clear() {
  m_headline->clear();
  m_detail->clear();
  setStyleSheet(QString());
  hide();
}

}  // namespace flashgate
