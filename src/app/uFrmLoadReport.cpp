#include "app/uFrmLoadReport.h"

#include "model/KeyTable.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vorn {

TFrmLoadReport::TFrmLoadReport(QWidget* parent) : QDialog(parent)
{
    const bool ja = IsJapaneseUI();
    setWindowTitle(ja ? QStringLiteral("VORN - 再生できない音") : QStringLiteral("VORN - Sounds that will not play"));
    setModal(false);
    // The board keeps the keyboard: its trigger keys act while it has the focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    LbNotes = new QLabel(this);
    LbNotes->setWordWrap(true);
    LbNotes->setTextFormat(Qt::PlainText);
    LbNotes->hide();
    layout->addWidget(LbNotes);
    LbHeading = new QLabel(this);
    LbHeading->setWordWrap(true);
    layout->addWidget(LbHeading);

    ListFailures = new QTreeWidget(this);
    ListFailures->setColumnCount(3);
    ListFailures->setHeaderLabels(ja ? QStringList{QStringLiteral("タイル"), QStringLiteral("ファイル"),
                                                   QStringLiteral("理由")}
                                     : QStringList{QStringLiteral("Tile"), QStringLiteral("File"),
                                                   QStringLiteral("Reason")});
    ListFailures->setRootIsDecorated(false);
    ListFailures->setUniformRowHeights(true);
    ListFailures->setSelectionMode(QAbstractItemView::NoSelection);
    ListFailures->setFocusPolicy(Qt::NoFocus);
    ListFailures->header()->setStretchLastSection(true);
    ListFailures->setColumnWidth(1, 320);
    layout->addWidget(ListFailures, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    if (ja)
        close->setText(QStringLiteral("閉じる"));
    close->setFocusPolicy(Qt::NoFocus);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    layout->addWidget(buttons);

    resize(720, 260);
}

void TFrmLoadReport::SetFailures(const QList<TLoadFailure>& failures)
{
    FFailures = failures;
    const bool ja = IsJapaneseUI();
    LbHeading->setText(ja ? QStringLiteral("このシートの次の音は再生できません。ほかのタイルは再生できます。")
                          : QStringLiteral("These sounds of the sheet will not play. Every other tile is ready."));
    ListFailures->clear();
    for (const TLoadFailure& f : failures) {
        auto* item = new QTreeWidgetItem(ListFailures);
        item->setText(0, QString::number(f.Tile + 1));
        item->setText(1, f.File);
        item->setText(2, f.Reason);
        item->setToolTip(1, f.File);
        item->setToolTip(2, f.Reason);
    }
    ListFailures->resizeColumnToContents(0);
    LbHeading->setVisible(!failures.isEmpty());
    ListFailures->setVisible(!failures.isEmpty());
}

void TFrmLoadReport::SetNotes(const QStringList& notes)
{
    FNotes = notes;
    LbNotes->setText(notes.join(QStringLiteral("\n\n")));
    LbNotes->setVisible(!notes.isEmpty());
}

}  // namespace vorn
