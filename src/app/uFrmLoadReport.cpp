/*
 * A non-modal window that lists sounds which will not play, with tile, file, reason and time.
 * SetFailures replaces the whole list and stamps every entry with one shared time. AddFailure
 * appends a single entry and drops the oldest ones once kMaxEntries is reached. FFailures, FWhen
 * and the tree's top-level rows stay in step index for index. SetNotes shows a separate block of
 * plain-text notes above the list. Close only hides the window, so its contents remain until they
 * are replaced.
 */
#include "app/uFrmLoadReport.h"

#include "model/KeyTable.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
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
    // Plain text, so a note holding markup characters is shown exactly as written.
    LbNotes->setTextFormat(Qt::PlainText);
    LbNotes->hide();
    layout->addWidget(LbNotes);
    LbHeading = new QLabel(this);
    LbHeading->setWordWrap(true);
    layout->addWidget(LbHeading);

    ListFailures = new QTreeWidget(this);
    ListFailures->setColumnCount(4);
    ListFailures->setHeaderLabels(ja ? QStringList{QStringLiteral("タイル"), QStringLiteral("ファイル"),
                                                   QStringLiteral("理由"), QStringLiteral("時刻")}
                                     : QStringList{QStringLiteral("Tile"), QStringLiteral("File"),
                                                   QStringLiteral("Reason"), QStringLiteral("Time")});
    ListFailures->setRootIsDecorated(false);
    ListFailures->setUniformRowHeights(true);
    // Neither the list nor the close button takes the focus, so clicking in the window leaves the
    // keyboard with the board.
    ListFailures->setSelectionMode(QAbstractItemView::NoSelection);
    ListFailures->setFocusPolicy(Qt::NoFocus);
    ListFailures->header()->setStretchLastSection(false);
    // The reason column takes the spare width; the file column starts at 320 pixels, and tile and
    // time are fitted to their contents after each change.
    ListFailures->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    ListFailures->setColumnWidth(1, 320);
    layout->addWidget(ListFailures, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    if (ja)
        close->setText(QStringLiteral("閉じる"));
    close->setFocusPolicy(Qt::NoFocus);
    // Hidden rather than destroyed: the object and its rows remain for the next time it is shown.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    layout->addWidget(buttons);

    resize(820, 260);
}

void TFrmLoadReport::SetFailures(const QList<TLoadFailure>& failures)
{
    FFailures = failures;
    const bool ja = IsJapaneseUI();
    LbHeading->setText(ja ? QStringLiteral("このシートの次の音は再生できません。ほかのタイルは再生できます。")
                          : QStringLiteral("These sounds of the sheet will not play. Every other tile is ready."));
    ListFailures->clear();
    FWhen.clear();
    // One time for the whole set, so every row of a loaded sheet shows the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const TLoadFailure& f : FFailures) {
        FWhen.push_back(now);
        AddRow(f, now);
    }
    ListFailures->resizeColumnToContents(0);
    ListFailures->resizeColumnToContents(3);
    LbHeading->setVisible(!FFailures.isEmpty());
    ListFailures->setVisible(!FFailures.isEmpty());
}

void TFrmLoadReport::SetNotes(const QStringList& notes)
{
    FNotes = notes;
    LbNotes->setText(notes.join(QStringLiteral("\n\n")));
    LbNotes->setVisible(!notes.isEmpty());
}

void TFrmLoadReport::AddFailure(const TLoadFailure& failure, const QDateTime& when)
{
    // The heading text is set only in SetFailures; this call also hides the list while it is
    // empty, and the lines at the end show it again.
    if (FFailures.isEmpty())
        SetFailures({});  // the heading, when a failure while playing is the first entry
    // A board left running for days must not grow the list without end.
    while (FFailures.size() >= kMaxEntries) {
        // Each pass removes the oldest entry from all three lists; takeTopLevelItem hands the row
        // over, so it is deleted here.
        FFailures.removeFirst();
        FWhen.removeFirst();
        delete ListFailures->takeTopLevelItem(0);
    }
    FFailures.push_back(failure);
    FWhen.push_back(when);
    AddRow(failure, when);
    ListFailures->resizeColumnToContents(0);
    ListFailures->resizeColumnToContents(3);
    ListFailures->scrollToBottom();
    LbHeading->setVisible(true);
    ListFailures->setVisible(true);
}

void TFrmLoadReport::AddRow(const TLoadFailure& f, const QDateTime& when)
{
    auto* item = new QTreeWidgetItem(ListFailures);
    // Tile is counted from zero in the record and shown from one, so tile 0 reads "1".
    item->setText(0, QString::number(f.Tile + 1));
    item->setText(1, f.File);
    item->setText(2, f.Reason);
    // The time of day to the second: the operator matches it with the moment in the show.
    item->setText(3, when.time().toString(QStringLiteral("HH:mm:ss")));
    item->setToolTip(1, f.File);
    item->setToolTip(2, f.Reason);
    // The tooltip carries the full date and time in the system's long format.
    item->setToolTip(3, QLocale::system().toString(when, QLocale::LongFormat));
}

}  // namespace vorn
