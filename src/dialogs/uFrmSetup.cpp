#include "uFrmSetup.h"

#include "dialogs/DialogControls.h"
#include "dialogs/RemoteRec.h"
#include "dialogs/SetupRec.h"
#include "platform/ErrorHandler.h"
#include "model/KeyTable.h"

#include "audio/AudioEngine.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <cstdint>

namespace vorn {

namespace {

// The captions' boxes reach up to the number boxes (designed 113 wide): with the system's sans-serif
// face "Media Player Count:" is wider than the face the window was designed with.
constexpr int LabelWidth = 125;
// The output's rows below the original controls.
constexpr int AudioRows = 104;
constexpr int32_t BufferSizes[] = {64, 128, 256, 512, 1024, 2048, 4096};

QString DefaultDeviceText()
{
    return IsJapaneseUI() ? QStringLiteral("システムの既定") : QStringLiteral("System default");
}
// The preview's empty name previews where the board plays, which need not be the system's default;
// the list says that rather than "System default".
QString SameAsOutputText()
{
    return IsJapaneseUI() ? QStringLiteral("出力装置と同じ") : QStringLiteral("Same as output");
}

// The empty name first (`emptyText`), then the listed devices; a stored device that is not listed
// stays, marked, and is the current item.
void FillDeviceBox(QComboBox* box, const QString& emptyText, const QStringList& names, const QString& stored)
{
    box->clear();
    box->addItem(emptyText, QString());
    for (const QString& name : names)
        box->addItem(name, name);
    if (!stored.isEmpty() && !names.contains(stored))
        box->addItem((IsJapaneseUI() ? QStringLiteral("%1 (見つかりません)") : QStringLiteral("%1 (not found)")).arg(stored),
                     stored);
    box->setCurrentIndex(std::max(0, box->findData(stored)));
}

// What the global keys box does, said in its tooltip.
QString GlobalKeysText()
{
    return IsJapaneseUI() ? QStringLiteral("他のウィンドウが前面でもトリガーキーで再生します")
                          : QStringLiteral("Trigger keys also work while another window is active");
}
// The group of the remote triggers lies below the output's rows.
constexpr int RemoteTop = 133 + AudioRows + 3;
constexpr int RemoteHeight = 198;

// The stop-style box keeps its designed place and size; its text gets smaller until the longest item
// fits the closed box ("Stop with Fade Option" and "フェードアウトできる" do not at 12 pixels).
void FitItemsToBox(QComboBox* box)
{
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    const int room =
        box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box).width();
    QFont itemFont = box->font();
    for (int px = itemFont.pixelSize(); px >= 8; --px) {
        itemFont.setPixelSize(px);
        const QFontMetrics metrics(itemFont);
        int widest = 0;
        for (int i = 0; i < box->count(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(box->itemText(i)));
        if (widest <= room)
            break;
    }
    box->setFont(itemFont);
}

// The buffer-size box is not one of the designed controls: it keeps its left edge in line with the
// boxes above and grows to the right until its longest item ("4096 frames (85.3 ms)") fits.
void WidenToItems(QComboBox* box)
{
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    const int frame =
        box->width() - box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box).width();
    const QFontMetrics metrics(box->font());
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(box->itemText(i)));
    box->resize(std::max(box->width(), widest + frame + 2), box->height());
}

}  // namespace

TFrmSetup::TFrmSetup(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Setup"));
    // The window is laid out for 12-pixel control text; the system's usually larger default would
    // clip the captions in their fixed places.
    QFont textFont = font();
    textFont.setPixelSize(12);
    setFont(textFont);
    setFixedSize(275, RemoteTop + RemoteHeight + 8);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

    Label1 = new QLabel(QStringLiteral("Media Player Count:"), this);
    Label1->setGeometry(8, 11, LabelWidth, 17);
    ComboTrackBar1 = new TComboTrackBar(this);
    ComboTrackBar1->setGeometry(136, 8, 129, 22);
    ComboTrackBar1->SetMax(64.0f);
    ComboTrackBar1->SetMin(1.0f);

    Label2 = new QLabel(QStringLiteral("Fade Count:"), this);
    Label2->setGeometry(8, 43, LabelWidth, 17);
    ComboTrackBar2 = new TComboTrackBar(this);
    ComboTrackBar2->setGeometry(136, 40, 129, 22);
    ComboTrackBar2->SetMax(1000.0f);
    ComboTrackBar2->SetMin(1.0f);

    Label3 = new QLabel(QStringLiteral("Stop All Style:"), this);
    Label3->setGeometry(8, 75, LabelWidth, 17);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setGeometry(136, 72, 129, 22);
    ComboBox1->addItem(QStringLiteral("Forced Stop"));
    ComboBox1->addItem(QStringLiteral("Stop with Fade Option"));

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(56, 104, 80, 22);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setGeometry(144, 104, 80, 22);
    // Return in a number box takes the typed value; it must not close the dialog on the way.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);
    Label4 = new QLabel(QStringLiteral("Output Device:"), this);
    Label4->setGeometry(8, 139, LabelWidth, 17);
    ComboBox2 = new QComboBox(this);
    ComboBox2->setGeometry(136, 136, 129, 22);
    // Device names are long; the open list shows them whole.
    ComboBox2->view()->setMinimumWidth(320);
    Label6 = new QLabel(QStringLiteral("Preview Device:"), this);
    Label6->setGeometry(8, 171, LabelWidth, 17);
    ComboBox4 = new QComboBox(this);
    ComboBox4->setGeometry(136, 168, 129, 22);
    ComboBox4->view()->setMinimumWidth(320);
    Label5 = new QLabel(QStringLiteral("Buffer Size:"), this);
    Label5->setGeometry(8, 203, LabelWidth, 17);
    ComboBox3 = new QComboBox(this);
    ComboBox3->setGeometry(136, 200, 129, 22);
    for (const int32_t frames : BufferSizes)
        ComboBox3->addItem(QString(), frames);
    DeviceNames = [] { return AudioEngine().OutputDeviceNames(); };
    ApplyAudio = [] {
        AudioEngine().SetOutput(AudioSetupRec.OutputDevice, AudioSetupRec.BufferFrames);
        AudioEngine().SetPreviewOutput(AudioSetupRec.PreviewDevice);
    };

    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    GroupRemote = new QGroupBox(QStringLiteral("Remote"), this);
    GroupRemote->setGeometry(8, RemoteTop, 259, RemoteHeight);
    LabelOscPort = new QLabel(QStringLiteral("OSC Port:"), GroupRemote);
    LabelOscPort->setGeometry(8, 23, 110, 17);
    SpinOscPort = new QSpinBox(GroupRemote);
    SpinOscPort->setGeometry(128, 20, 121, 22);
    SpinOscPort->setRange(0, 65535);
    // 0 turns OSC off; the box says so instead of showing a port.
    SpinOscPort->setSpecialValueText(QStringLiteral("Off"));
    LabelOscHost = new QLabel(QStringLiteral("OSC Address:"), GroupRemote);
    LabelOscHost->setGeometry(8, 51, 110, 17);
    EditOscHost = new QLineEdit(GroupRemote);
    EditOscHost->setGeometry(128, 48, 121, 22);
    LabelMidiIn = new QLabel(QStringLiteral("MIDI Input:"), GroupRemote);
    LabelMidiIn->setGeometry(8, 79, 110, 17);
    ComboMidiIn = new QComboBox(GroupRemote);
    ComboMidiIn->setGeometry(128, 76, 121, 22);
    ComboMidiIn->setEditable(true);
    ComboMidiIn->setInsertPolicy(QComboBox::NoInsert);
    // Port names are long; the open list shows them whole.
    ComboMidiIn->view()->setMinimumWidth(320);
    CheckGlobalKeys = new QCheckBox(QStringLiteral("Global keys"), GroupRemote);
    CheckGlobalKeys->setGeometry(8, 104, 241, 20);
    CheckGlobalKeys->setToolTip(GlobalKeysText());
    LabelRemoteStatus = new QLabel(GroupRemote);
    LabelRemoteStatus->setGeometry(8, 128, 241, 64);
    LabelRemoteStatus->setWordWrap(true);
    LabelRemoteStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    FormCreate();
    FitItemsToBox(ComboBox1);
    WidenToItems(ComboBox3);
    // The window's right margin stays as designed beside the widened box.
    setFixedSize(std::max(width(), ComboBox3->geometry().right() + 1 + 10), height());
}

void TFrmSetup::FormCreate()
{
    // The latency of one buffer at the engine's 48 kHz.
    for (int i = 0; i < ComboBox3->count(); ++i) {
        const int frames = ComboBox3->itemData(i).toInt();
        const QString ms = QString::number(frames * 1000.0 / 48000.0, 'f', 1);
        ComboBox3->setItemText(i, IsJapaneseUI() ? QStringLiteral("%1 フレーム (%2 ms)").arg(frames).arg(ms)
                                                 : QStringLiteral("%1 frames (%2 ms)").arg(frames).arg(ms));
    }
    if (!IsJapaneseUI())
        return;
    Label4->setText(QStringLiteral("出力装置:"));
    Label5->setText(QStringLiteral("バッファサイズ:"));
    Label6->setText(QStringLiteral("試聴装置:"));
    setWindowTitle(QStringLiteral("設定"));
    Label1->setText(QStringLiteral("プレイヤーの数:"));
    Label2->setText(QStringLiteral("フェードの程度:"));
    Label3->setText(QStringLiteral("全ての音を止める方法:"));
    ComboBox1->setItemText(0, QStringLiteral("強制停止"));
    ComboBox1->setItemText(1, QStringLiteral("フェードアウトできる"));
    Button2->setText(QStringLiteral("キャンセル"));
    GroupRemote->setTitle(QStringLiteral("リモート"));
    LabelOscPort->setText(QStringLiteral("OSC ポート:"));
    SpinOscPort->setSpecialValueText(QStringLiteral("オフ"));
    LabelOscHost->setText(QStringLiteral("OSC アドレス:"));
    LabelMidiIn->setText(QStringLiteral("MIDI 入力:"));
    CheckGlobalKeys->setText(QStringLiteral("グローバルキー"));
}

void TFrmSetup::SetGlobalKeysUnavailable(const QString& reason)
{
    FGlobalKeysUnavailable = reason;
    CheckGlobalKeys->setEnabled(reason.isEmpty());
    CheckGlobalKeys->setToolTip(reason.isEmpty() ? GlobalKeysText() : reason);
    ShowRemoteStatus();
}

void TFrmSetup::ShowRemoteStatus()
{
    QStringList lines;
    if (!FRemoteStatus.isEmpty())
        lines << FRemoteStatus;
    if (!FGlobalKeysUnavailable.isEmpty())
        lines << (IsJapaneseUI() ? QStringLiteral("グローバルキー: %1") : QStringLiteral("Global keys: %1")).arg(FGlobalKeysUnavailable);
    LabelRemoteStatus->setText(lines.join(QLatin1Char('\n')));
    LabelRemoteStatus->setToolTip(LabelRemoteStatus->text());
}

void TFrmSetup::SetRemoteStatus(const QString& text)
{
    FRemoteStatus = text;
    ShowRemoteStatus();
}

bool TFrmSetup::Execute()
{
    ComboTrackBar1->SetValue(static_cast<float>(SetupRec.PlayerMax));
    ComboTrackBar2->SetValue(static_cast<float>(SetupRec.FadeCount));
    ComboBox1->setCurrentIndex(SetupRec.StopStyle);
    const QStringList names = DeviceNames ? DeviceNames() : QStringList();
    FillDeviceBox(ComboBox2, DefaultDeviceText(), names, AudioSetupRec.OutputDevice);
    FillDeviceBox(ComboBox4, SameAsOutputText(), names, AudioSetupRec.PreviewDevice);
    ComboBox3->setCurrentIndex(std::max(0, ComboBox3->findData(ValidBufferFrames(AudioSetupRec.BufferFrames))));
    SpinOscPort->setValue(RemoteRec.OscPort);
    EditOscHost->setText(RemoteRec.OscHost);
    ComboMidiIn->clear();
    ComboMidiIn->addItem(IsJapaneseUI() ? QStringLiteral("(オフ)") : QStringLiteral("(off)"), QString());
    for (const QString& port : MidiPorts ? MidiPorts() : QStringList())
        ComboMidiIn->addItem(port, port);
    ComboMidiIn->setEditText(RemoteRec.MidiIn);
    CheckGlobalKeys->setChecked(RemoteRec.GlobalKeys);
    if (exec() != QDialog::Accepted)
        return false;
    // A value still being typed when OK was pressed counts.
    ComboTrackBar1->Commit();
    ComboTrackBar2->Commit();
    SetupRec.PlayerMax = static_cast<int32_t>(ComboTrackBar1->Value());
    SetupRec.FadeCount = static_cast<int32_t>(ComboTrackBar2->Value());
    SetupRec.StopStyle = ComboBox1->currentIndex();
    AudioSetupRec.OutputDevice = ComboBox2->currentData().toString();
    AudioSetupRec.PreviewDevice = ComboBox4->currentData().toString();
    AudioSetupRec.BufferFrames = ComboBox3->currentData().toInt();
    SpinOscPort->interpretText();
    RemoteRec.OscPort = SpinOscPort->value();
    RemoteRec.OscHost = EditOscHost->text();
    // The "(off)" item stands for the empty name; anything else is the name or a part of it.
    const QString midi = ComboMidiIn->currentText();
    const int item = ComboMidiIn->findText(midi);
    RemoteRec.MidiIn = item >= 0 ? ComboMidiIn->itemData(item).toString() : midi;
    // A box that cannot be used here keeps the setting as it was.
    RemoteRec.GlobalKeys = CheckGlobalKeys->isChecked();
    if (const QString notice = SaveSetup(); !notice.isEmpty())
        ShowErrorMessage(notice);
    if (ApplyAudio)
        ApplyAudio();
    return true;
}

}  // namespace vorn
