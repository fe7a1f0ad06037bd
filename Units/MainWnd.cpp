#include "Units/MainWnd.h"

#include "Units/CommunityLinks.h"
#include "Units/Misc.h"
#include "Units/NewsPanel.h"
#include "Units/Progress.h"
#include "Units/RunLog.h"
#include "Units/SelfUpdate.h"
#include "Units/Settings.h"
#include "Units/UpdateOptions.h"
#include "platform/Application.h"
#include "platform/Desktop.h"
#include "platform/Exception.h"
#include "platform/GameFolder.h"
#include "platform/FileIo.h"
#include "platform/GameStart.h"
#include "platform/LauncherRaise.h"
#include "platform/MessageBox.h"
#include "platform/NewsModule.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "platform/TaskbarEntry.h"
#include "platform/TaskbarProgress.h"
#include "platform/Text.h"
#include "platform/WebEngine.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using platform::TGraphicControl;
using platform::TLabel;
using platform::TBitmap;
using platform::TPngImage;
using platform::TPoint;
using platform::TRect;
using platform::TRegion;

TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;
bool foregroundDrag = false;

namespace {

constexpr int kPackResource = 1;
constexpr int kBackgroundImage = -1;
constexpr char kApplicationId[] = "orvane-launcher";
constexpr auto kRestartGrace = std::chrono::seconds(5); // the update script ends us after one
constexpr auto kFolderWait = std::chrono::seconds(5);
constexpr auto kRaiseRetry = std::chrono::milliseconds(200);
constexpr char kDesktopId[] = "orvane-launcher.desktop";
constexpr char16_t kAlreadyRunningText[] =
    u"The launcher is already running in this folder. Use the window that is open, or close it first.";

fs::path LauncherFolder()
{
    return platform::ExecutablePath().parent_path();
}

// One launcher per game folder: the folder's lock, or null once the launcher holding it
// has come to the front (raised) or has neither answered nor let go in time. A launcher
// still building its window answers a moment later; one ending for its new copy (a
// self-update) refuses, and is waited for.
std::unique_ptr<platform::FolderLock> TakeFolderOrRaiseItsLauncher(bool& raised)
{
    raised = false;
    const auto deadline = std::chrono::steady_clock::now() + kFolderWait;
    for (;;) {
        if (auto lock = platform::FolderLock::Acquire())
            return lock;
        raised = platform::RaiseRunningLauncher(LauncherFolder());
        if (raised || std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        if (auto lock = platform::FolderLock::Acquire(kRaiseRetry))
            return lock;
    }
}

// A picture of the form design, stored as a named resource; empty when the skin has none.
bool LoadDesignImage(const std::string& name, TPngImage& image)
{
    const auto bytes = platform::LoadRcData("DESIGN/" + name);
    if (!bytes)
        return false;
    try {
        image.LoadFromStream(*bytes);
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

void LoadButtonDesign(TImgBtn* button, const std::string& name)
{
    const std::pair<const char*, platform::TPicture*> states[] = {
        {"up", button->UpPict()}, {"over", button->OverPict()}, {"down", button->DownPict()}, {"disabled", button->DisPict()}};
    for (const auto& [state, picture] : states) {
        TPngImage image;
        if (LoadDesignImage(name + "-" + state, image))
            picture->Assign(image);
    }
    // The design shows each button's up picture from the start: the window region is
    // cut from what the buttons show, before their timers have shown anything.
    button->Picture()->Assign(button->UpPict());
}

void LoadBarDesign(TALProgressBar* bar)
{
    TPngImage image;
    if (LoadDesignImage("bar-background", image))
        bar->SetBackground(&image);
    if (LoadDesignImage("bar-bar", image))
        bar->SetBar(&image);
    if (LoadDesignImage("bar-peak", image))
        bar->SetPeak(&image);
    if (LoadDesignImage("bar-decoration", image))
        bar->SetDecoration(&image);
}

void OpenCommunityAddress(Link link)
{
    const std::string address = CommunityAddress(link);
    if (!address.empty())
        platform::OpenAddress(address);
}

int MulDiv(int value, int numerator, int denominator)
{
    return (value * numerator + denominator / 2) / denominator;
}

// The control's Tag as the design gives it (labels keep theirs in the status Tag).
int DesignTag(const TGraphicControl* control)
{
    if (const auto* label = dynamic_cast<const TLabel*>(control))
        return label->Tag();
    return control->Tag();
}

[[noreturn]] void FontFailure(const char16_t* step)
{
    platform::MessageBox(u"Failure", step, platform::MB_ICONERROR);
    platform::ApplicationTerminate();
    platform::ExitProcess(1);
}

// The global names the instance before its creation handler runs, as that handler
// tells the two roles apart by it.
void CreateForm(TMainForm*& reference, TMainForm* owner)
{
    reference = new TMainForm(owner);
    try {
        reference->FormCreate(reference);
    } catch (...) {
        platform::ShowCurrentException();
    }
}

// Where the shortcut's icon is kept: the launcher's icon resource written to the
// user's data folder (a shortcut names its icon by file).
fs::path WriteLauncherIcon()
{
    const auto bytes = platform::LoadRcData("ICON");
    const fs::path data = platform::UserFolderPath(platform::UserFolder::Data);
    if (!bytes || data.empty())
        return {};
    const fs::path folder = data / "icons";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path icon = folder / "orvane-launcher.png";
    std::ofstream out(icon, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    out.close();
    return out ? icon : fs::path();
}

// The fully transparent pixels of an image placed at a point, row by row as runs.
TRegion TransparentPixels(const TPngImage& png, TPoint at)
{
    TRegion transparent;
    if (!png.HasAlphaChannel())
        return transparent;
    for (int y = 0; y < png.Height(); ++y) {
        for (int x = 0; x < png.Width();) {
            if (png.Alpha(x, y) != 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < png.Width() && png.Alpha(x, y) == 0)
                ++x;
            transparent += platform::Bounds(at.X + start, at.Y + y, x - start, 1);
        }
    }
    return transparent;
}

// The news panel gets a web engine only with an address to show and where the engine
// can start.
bool NewsPanelWanted()
{
    return !CommunityAddress(Link::News).empty() &&
           platform::WebEngineBlocker(platform::CurrentWebEngineFacts()).empty();
}

void SetLauncherIcon()
{
    if (const auto bytes = platform::LoadRcData("ICON"))
        platform::SetApplicationIcon(*bytes);
}

} // namespace

TBitmap PremultiplyLikeLayeredWindow(const TPngImage& image)
{
    TBitmap result(platform::pf32bit);
    result.SetSize(image.Width(), image.Height());
    const bool alpha = image.KeepsAlpha();
    for (int y = 0; y < result.Height(); ++y) {
        const platform::TColor32* source = image.Scanline(y);
        auto* target = static_cast<platform::TColor32*>(result.ScanLine(y));
        for (int x = 0; x < image.Width(); ++x) {
            const int a = alpha ? platform::AlphaOf(source[x]) : 255;
            target[x] = platform::Argb(a, MulDiv(platform::RedOf(source[x]), a, 255),
                                       MulDiv(platform::GreenOf(source[x]), a, 255),
                                       MulDiv(platform::BlueOf(source[x]), a, 255));
        }
    }
    return result;
}

// An entry without "|" names no resource at all (and so fails as a font that cannot be
// found), rather than a resource named like the whole entry.
UnicodeString FontResourceName(const UnicodeString& entry)
{
    const size_t bar = entry.find(u'|');
    return bar == UnicodeString::npos ? UnicodeString() : entry.substr(0, bar);
}

void LoadFontResource(const UnicodeString& name)
{
    const auto bytes = platform::LoadRcData(platform::ToUtf8(name));
    if (name.empty() || !bytes)
        FontFailure(u"FindResource");
    if (bytes->empty())
        FontFailure(u"LoadResource");
    if (!platform::AddFontFromMemory(*bytes))
        FontFailure(u"AddFontMemResourceEx");
}

template <typename Control>
Control* TMainForm::Add(Control* control, const char* name, int left, int top, int width, int height)
{
    control->SetName(platform::FromUtf8(name));
    control->SetBounds(left, top, width, height);
    controls_.push_back(control);
    return control;
}

// The foreground window is a tool window owned by the background one: window managers
// keep it above its owner, give the pair one taskbar entry and minimise them together.
TMainForm::TMainForm(TMainForm* owner) : TForm(owner), texts(std::make_unique<TStringList>())
{
    SetCaption(u"Orvane");
    SetSize(800, 600);
    SetTransparentBackground(true);
    CreateDesign();
}

void TMainForm::CreateDesign()
{
    auto button = [this](const char* name, int left, int top, int width, int height) {
        auto* b = Add(new TImgBtn(this), name, left, top, width, height);
        LoadButtonDesign(b, name);
        b->SetAutoSize(true);
        return b;
    };
    auto bar = [this](const char* name, int top) {
        auto* b = Add(new TALProgressBar(this), name, 166, top, 495, 23);
        b->SetTag(1);
        b->SetMax(100);
        b->SetPeakX(-1);
        LoadBarDesign(b);
        b->SetMouseTransparent(true); // presses on a bar drag the window
        return b;
    };
    auto label = [this](const char* name, int left, int top, int width, int height) {
        auto* l = Add(new TLabel(this), name, left, top, width, height);
        l->SetTag(1);
        l->SetFontFace(u"Trajan Pro");
        l->SetFontHeight(11);
        return l;
    };

    background = Add(new platform::TImage(this), "background", 0, 0, 800, 600);
    background->SetAutoSize(true);
    background->SetMouseTransparent(true);
    file_progress = bar("file_progress", 334);
    CloseBtn = button("CloseBtn", 722, 89, 38, 24);
    total_progress = bar("total_progress", 359);
    MinBtn = button("MinBtn", 679, 89, 38, 24);
    WebsiteBtn = button("WebsiteBtn", 273, 216, 54, 64);
    ForumBtn = button("ForumBtn", 550, 216, 60, 64);
    FbBtn = button("FbBtn", 360, 216, 66, 64);
    CpBtn = button("CpBtn", 457, 216, 61, 64);
    downloadStatus = label("downloadStatus", 461, 380, 200, 15);
    downloadStatus->SetRightAligned(true);
    StartBtn = Add(new TImgBtn(this), "StartBtn", 340, 406, 201, 40);
    StartBtn->SetAutoSize(true);
    StartBtn->SetFramesCount(60);
    StartBtn->SetInterval(30);
    StartBtn->SetEnabled(false);
    FullCheckBtn = Add(new TImgBtn(this), "FullCheckBtn", 682, 323, 47, 74);
    FullCheckBtn->SetAutoSize(true);
    FullCheckBtn->SetEnabled(false);
    lblStatus = label("lblStatus", 240, 322, 421, 15);
    lblStatus->SetCaption(u"Loading...");
    engBtn = button("engBtn", 772, 53, 19, 12);
    engBtn->platform::TGraphicControl::SetTag(0);
    engBtn->SetVisible(false);
    engBtn->SetEnabled(false);
    secondlangBtn = button("secondlangBtn", 772, 35, 19, 12);
    secondlangBtn->platform::TGraphicControl::SetTag(100);
    secondlangBtn->SetVisible(false);
    secondlangBtn->SetEnabled(false);
    speedStatus = label("speedStatus", 166, 380, 75, 15);
    LbBtn = button("LbBtn", 450, 8, 72, 64);
    LbBtn->SetVisible(false);
    LbBtn->SetEnabled(false);
    Panel1 = Add(new platform::TPanel(this), "Panel1", 772, 8, 752, 21);
    Panel1->SetCaption(u"Panel1");
    Panel1->SetVisible(false);

    CloseBtn->OnClick = [this](TObject* s) { CloseBtnClick(s); };
    MinBtn->OnClick = [this](TObject* s) { MinBtnClick(s); };
    WebsiteBtn->OnClick = [this](TObject* s) { WebsiteBtnClick(s); };
    ForumBtn->OnClick = [this](TObject* s) { ForumBtnClick(s); };
    FbBtn->OnClick = [this](TObject* s) { FbBtnClick(s); };
    CpBtn->OnClick = [this](TObject* s) { CpBtnClick(s); };
    StartBtn->OnClick = [this](TObject* s) { StartBtnClick(s); };
    FullCheckBtn->OnClick = [this](TObject* s) { FullCheckBtnClick(s); };
    engBtn->OnClick = [this](TObject* s) { engBtnClick(s); };
    secondlangBtn->OnClick = [this](TObject* s) { secondlangBtnClick(s); };
    LbBtn->OnClick = [this](TObject* s) { LbBtnClick(s); };
}

TMainForm::~TMainForm()
{
    newsBrowser.reset();
    if (updateThread)
        platform::WaitForThreadServingWindow(*updateThread);
    updateThread.reset();
    taskbar = nullptr;
    taskbarOwner_.reset();
}

bool TMainForm::IsForeground() const
{
    return this != MainForm;
}

void TMainForm::FormCreate(TObject*)
{
    if (IsForeground())
        ForegroundBranch();
    else
        BackgroundBranch();
}

void TMainForm::BackgroundBranch()
{
    if (!LoadSettings()) {
        platform::ApplicationTerminate();
        platform::ExitProcess(1);
    }
    const fs::path launcher = platform::ExecutablePath();
    const UnicodeString target = platform::FromFsPath(launcher);
    const UnicodeString folder = platform::FromFsPath(launcher.parent_path()) + u"/";
    const fs::path icon = WriteLauncherIcon();
    if (!AppSettings.skipShortcut)
        CreateDesktopIcon(target, AppSettings.shortcutName, folder, u"Play Orvane", icon);
    // The menu entry is how docks know the launcher's windows and show its progress, so
    // it is written whatever the settings say of the desktop shortcut.
    CreateApplicationsEntry(kApplicationId, target,
                            AppSettings.shortcutName.empty() ? u"Orvane" : AppSettings.shortcutName, folder,
                            u"Play Orvane", icon);
    pack.Load(kPackResource);
    TPngImage skin;
    pack.GetImage(kBackgroundImage, &skin);
    SetSize(skin.Width(), skin.Height());
    layered_ = PremultiplyLikeLayeredWindow(skin);
    pack = TPngPack(); // the background needs nothing else of the skin
    // As a layered window does, the skin's fully transparent pixels are not part of the
    // window: presses there reach what lies below, and a desktop without a compositor
    // shows the silhouette instead of a black rectangle.
    SetWindowRegion(TRegion(platform::Bounds(0, 0, skin.Width(), skin.Height())) - TransparentPixels(skin, {}));
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
        delete *it;
    controls_.clear();
    background = nullptr;
    file_progress = total_progress = nullptr;
    CloseBtn = MinBtn = WebsiteBtn = ForumBtn = FbBtn = CpBtn = StartBtn = FullCheckBtn = nullptr;
    engBtn = secondlangBtn = LbBtn = nullptr;
    downloadStatus = lblStatus = speedStatus = nullptr;
    Panel1 = nullptr;
}

void TMainForm::ForegroundBranch()
{
    pack.Load(kPackResource);
    for (int id = 0;; id += 100) {
        const UnicodeString entry = platform::LoadStr(id);
        if (entry.empty())
            break;
        LoadFontResource(FontResourceName(entry));
    }
    ApplyLanguage(u"");

    TPngImage skin;
    pack.GetImage(kBackgroundImage, &skin);
    background->Picture()->Assign(skin);
    BuildRegion();
    // Pure white pixels of the foreground window are see-through.
    SetTransparentColor(platform::clWhite);

    taskbarOwner_ = platform::CreateTaskbarProgress(kDesktopId);
    taskbar = taskbarOwner_.get();
    if (taskbar)
        taskbar->SetProgressState(platform::TBPF_NOPROGRESS);

    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);
    BuildHitMask();
    SetUpNewsPanel();
    StartUpdateRun(false);
}

void TMainForm::BuildRegion()
{
    // Panel1's rectangle joins when the news panel gets a browser to show there: it paints
    // nothing of its own and lies mostly outside the skin.
    TRegion region;
    for (TGraphicControl* control : controls_) {
        if (!control->Visible() || control == background)
            continue;
        region += control->BoundsRect();
        const auto* button = dynamic_cast<TImgBtn*>(control);
        const TPngImage* png = button ? button->Picture()->Graphic() : nullptr;
        if (!png || !png->HasAlphaChannel() || png->TransparencyMode() != platform::ptmPartial)
            continue;
        region ^= TransparentPixels(*png, control->BoundsRect().TopLeft()); // taken out again
    }
    region_ = region;
    SetWindowRegion(region_);
}

void TMainForm::BuildHitMask()
{
    hitMask.SetSize(Width(), Height());
    platform::TCanvas painter(hitMask);
    for (TGraphicControl* control : controls_)
        if (control->Visible() && DesignTag(control) != 0 && !dynamic_cast<TImgBtn*>(control))
            painter.FillRect(control->BoundsRect(), platform::clWhite);
}

void TMainForm::SetUpNewsPanel()
{
    newsReady = false;
    // The web engine costs a hundred megabytes and helper processes: only a panel with
    // something to show gets one, and only where it can start.
    if (!NewsPanelWanted())
        return;
    std::string problem;
    const platform::CreateNewsBrowser create = platform::LoadNewsModule(problem);
    if (!create)
        return;
    platform::NewsHooks hooks;
    hooks.ready = [this] { return newsReady; };
    hooks.documentComplete = [this] { NewsDocumentComplete(); };
    hooks.newWindowRefused = [](const std::string& address) {
        platform::MessageBox(platform::FromUtf8(address), u"NewWindow2", platform::MB_ICONINFORMATION);
    };
    // Once ready, a followed link goes to the player's own browser (where the browser
    // asks its window; the module's own page applies the same rules itself).
    hooks.navigate = [this](const std::string& address) {
        const NewsDecision decision = DecideNewsNavigation(newsReady, address);
        if (decision.openedOutside)
            platform::OpenAddress(address);
        return decision.proceeds;
    };
    // A page whose renderer dies takes the panel with it, not the launcher.
    hooks.rendererGone = [this] {
        if (newsBrowser)
            newsBrowser->Hide();
    };
    newsBrowser = std::make_unique<platform::TNewsBrowser>(create, *this, CommunityAddress(Link::News), hooks);
    // Panel1's rectangle unless the admin placed the panel inside the window.
    const NewsArea area = ConfiguredNewsArea();
    const TRect bounds = platform::Bounds(area.left, area.top, area.width, area.height);
    newsBrowser->SetBounds(bounds);
    region_ += bounds;
    SetWindowRegion(region_);
}

void TMainForm::NewsDocumentComplete()
{
    newsReady = true;
    newsBrowser->Show();
    Panel1->SendToBack();
    newsBrowser->BringToFront();
    Invalidate();
}

void TMainForm::StartUpdateRun(bool fullCheck)
{
    DownloadSettings settings;
    settings.updateAddress = AppSettings.updateAddress;
    ApplyUpdateOptions(LauncherUpdateOptions(&settings.optionsProblem), settings);
    settings.gamePath = AppSettings.gamePath;
    settings.fullCheck = fullCheck;
    settings.lblStatus = lblStatus;
    settings.downloadStatus = downloadStatus;
    settings.speedStatus = speedStatus;
    settings.file_progress = file_progress;
    settings.total_progress = total_progress;
    settings.StartBtn = StartBtn;
    settings.FullCheckBtn = FullCheckBtn;
    settings.texts = texts.get();
    settings.skipPeerCheck = false;
    settings.skipHostCheck = false;
    if (!taskbarTitle_)
        taskbarTitle_ = std::make_unique<platform::TaskbarEntryTitle>(MainForm ? *MainForm : *this);
    settings.taskbarTitle = taskbarTitle_.get();
    auto run = std::make_unique<TDownloaderThread>(true, settings, &taskbar, AppSettings.lastUpdate);
    if (updateThread)
        platform::WaitForThreadServingWindow(*updateThread);
    updateThread = std::move(run);
    updateThread->Start();
}

void TMainForm::ApplyLanguage(const UnicodeString& argument)
{
    texts->clear();
    for (int id = languageBase;; ++id) {
        UnicodeString text = platform::LoadStr(id);
        if (text.empty())
            break;
        texts->push_back(std::move(text));
    }
    const UnicodeString entry = texts->empty() ? UnicodeString() : texts->front();
    const size_t bar = entry.find(u'|');
    const UnicodeString face = bar == UnicodeString::npos ? entry : entry.substr(bar + 1);

    const int tag = lblStatus->Tag();
    if (tag != 0) {
        const size_t index = static_cast<size_t>(tag < 0 ? -tag : tag);
        const UnicodeString& text = texts->at(index);
        lblStatus->SetCaption(tag < 0 ? ComposeStatus(text, argument) : text);
        for (TLabel* label : {lblStatus, downloadStatus, speedStatus})
            label->SetFontFace(face);
    }

    TPngImage image;
    auto assign = [&](TImgBtn* button, int offset) {
        pack.GetImage(languageBase + offset, &image);
        button->DisPict()->Assign(image);
        if (!button->Enabled())
            button->Picture()->Assign(image);
        pack.GetImage(languageBase + offset + 1, &image);
        button->UpPict()->Assign(image);
        button->DownPict()->Assign(image);
        if (button->Enabled())
            button->Picture()->Assign(image);
        pack.GetImage(languageBase + offset + 2, &image);
        button->OverPict()->Assign(image);
    };
    assign(FullCheckBtn, 50);
    assign(StartBtn, 53);
}

void TMainForm::SwitchLanguage(TImgBtn* button)
{
    const int base = button->platform::TGraphicControl::Tag();
    if (base == languageBase)
        return;
    UnicodeString argument;
    if (lblStatus->Tag() < 0) {
        // The argument is what follows the old text in the caption: from where its
        // "%s" stood, or after the whole text when it has none.
        const UnicodeString& old = texts->at(static_cast<size_t>(-lblStatus->Tag()));
        const UnicodeString caption = lblStatus->Caption();
        const size_t placeholder = old.find(u"%s");
        const size_t start = placeholder == UnicodeString::npos ? old.size() : placeholder;
        const size_t tail = placeholder == UnicodeString::npos ? 0 : old.size() - placeholder - 2;
        if (caption.size() >= start + tail)
            argument = caption.substr(start, caption.size() - start - tail);
    }
    languageBase = base;
    ApplyLanguage(argument);
}

void TMainForm::engBtnClick(TObject*) { SwitchLanguage(engBtn); }
void TMainForm::secondlangBtnClick(TObject*) { SwitchLanguage(secondlangBtn); }

void TMainForm::CloseBtnClick(TObject*)
{
    // Either window's close ends the process at once: a run still going gets its end
    // line now (the run belongs to the controls' form).
    if (MainFormFG && MainFormFG->updateThread)
        MainFormFG->updateThread->LogClosedDuringRun();
    platform::ExitProcess(0);
}

void TMainForm::MinBtnClick(TObject*)
{
    if (MainForm)
        MainForm->Minimize();
    if (MainFormFG)
        MainFormFG->Minimize();
}

void TMainForm::WebsiteBtnClick(TObject*) { OpenCommunityAddress(Link::Website); }
void TMainForm::ForumBtnClick(TObject*) { OpenCommunityAddress(Link::Chat); }
void TMainForm::FbBtnClick(TObject*) { OpenCommunityAddress(Link::Social); }
void TMainForm::CpBtnClick(TObject*) { OpenCommunityAddress(Link::ControlPanel); }
void TMainForm::LbBtnClick(TObject*) { OpenCommunityAddress(Link::Extra); }

void TMainForm::FullCheckBtnClick(TObject*)
{
    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);
    StartUpdateRun(true);
}

namespace {
// Start and what came of it, in the game folder's log (no run keeps it open now).
void LogStart(const fs::path& game, const platform::GameStartOutcome& outcome)
{
    const RunLog::Session log;
    RunLog::Write("start: " + RunLog::Quote(platform::PathText(game)) +
                  (outcome.started   ? " started"
                   : outcome.missing ? " is missing"
                                     : " could not be started: " + platform::ErrorText(outcome.error)));
}
} // namespace

void TMainForm::StartBtnClick(TObject*)
{
    // The folder followed by the path as text: a path that begins with a separator
    // still names a file inside the folder, never one from the root. Joined in the
    // system's own form of names (UTF-16 on Windows), so that a folder named in any
    // language stays the same folder.
    fs::path game = LauncherFolder();
    game += fs::path::preferred_separator;
    game += platform::ToFsPath(AppSettings.gamePath);
    // A game that is not there, or that the system will not start, is the player's to
    // hear about, with the launcher still open for a Full check.
    const platform::GameStartOutcome outcome = platform::StartGame(game);
    LogStart(game, outcome);
    if (!outcome.started) {
        UnicodeString text = u"The game could not be started: \"";
        text += platform::FromFsPath(game);
        text += u"\"";
        text += outcome.missing ? u" is missing. Use Full check to repair the installation."
                                : u": " + platform::FromUtf8(platform::ErrorText(outcome.error));
        platform::MessageBox(text, u"Error", platform::MB_ICONERROR);
        return;
    }
    if (MainForm)
        MainForm->Close();
}

void TMainForm::DoClose(bool byWindowManager)
{
    // The window manager's close (Alt+F4, a taskbar's menu) on either window is the
    // player's Close.
    if (byWindowManager)
        CloseBtnClick(this);
    if (!IsForeground())
        platform::QuitMessageLoop(); // the main window's close ends the message loop
}

void TMainForm::Paint()
{
    if (layered_.Empty())
        return;
    platform::TCanvas& canvas = *Canvas();
    canvas.SetCopyMode(platform::cmReplace);
    canvas.Draw(0, 0, layered_);
}

namespace {

bool WhiteAt(const TBitmap& mask, TPoint at)
{
    if (at.X < 0 || at.Y < 0 || at.X >= mask.Width() || at.Y >= mask.Height())
        return false;
    return static_cast<const uint8_t*>(mask.ScanLine(at.Y))[at.X] != 0;
}

} // namespace

bool TMainForm::HitTest(TPoint globalPosition)
{
    if (!Enabled())
        return false;
    if (!IsForeground()) {
        foregroundDrag = false;
        return true;
    }
    const bool drag = WhiteAt(hitMask, globalPosition - Position());
    foregroundDrag = drag;
    return drag;
}

platform::THitArea TMainForm::HitArea(TPoint Screen)
{
    if (!Enabled())
        return platform::haNowhere;
    return HitTest(Screen) ? platform::haDrag : platform::haClient;
}

void TMainForm::MouseDown(platform::TMouseButton Button, TPoint Screen)
{
    if (Button != platform::mbLeft || !HitTest(Screen))
        return;
    if (StartSystemMove())
        return;
    // No window manager to move it: follow the pointer ourselves.
    manualDrag_ = true;
    dragOffset_ = Screen - Position();
}

void TMainForm::MouseMove(TPoint Screen)
{
    if (manualDrag_)
        MoveTo(Screen - dragOffset_);
}

void TMainForm::MouseUp(TPoint)
{
    manualDrag_ = false;
}

void TMainForm::Moved()
{
    if (!Enabled())
        return;
    if (IsForeground() && !foregroundDrag)
        return;
    TMainForm* other = IsForeground() ? MainForm : MainFormFG;
    if (other && other != this && other->Position() != Position())
        other->MoveTo(Position());
}

int RunLauncher(int argc, char** argv)
{
    platform::ReturnLargeBlocksWhenFreed(true); // until the windows are built
    // The archive is read before the application exists: whether the news panel will
    // have a web engine decides whether the process needs a shared GL context, which
    // otherwise loads a software renderer of tens of megabytes for nothing.
    std::exception_ptr damagedArchive;
    try {
        platform::LoadLauncherResources();
    } catch (...) {
        damagedArchive = std::current_exception();
    }
    if (!damagedArchive && NewsPanelWanted()) {
        platform::ShareGraphicsContexts();
        std::string problem;
        platform::LoadNewsModule(problem); // the panel stays hidden when it does not load
    }
    // The windows' class and the menu entry's name, whatever the executable is called:
    // docks match the two to show the launcher's icon and progress.
    platform::TApplication application(argc, argv, kApplicationId);
    std::error_code ec;
    fs::current_path(LauncherFolder(), ec); // manifest paths land beside the launcher
    // A self-update asks the launcher to end once the new one is started: the window
    // stays a moment longer, saying so, until the update script ends it as the new
    // launcher takes the folder over.
    platform::SetTerminateHandler([] { platform::QuitMessageLoopAfter(kRestartGrace); });
    // The new copy the update script starts must wait for the folder rather than find
    // this launcher still answering and raise it: answering stops before the script runs.
    SetScriptStarter([](const fs::path& script, const fs::path& folder) {
        platform::StopAnsweringRaise();
        StartUpdateScript(script, folder);
    });
    // Nobody can answer a dialog on the offscreen platform: its boxes go to standard error.
    if (application.Headless())
        platform::SetMessageBoxHandler(&platform::ConsoleMessageBox);
    try {
        if (damagedArchive)
            std::rethrow_exception(damagedArchive); // reported now that boxes can be shown
        bool raised = false;
        const auto lock = TakeFolderOrRaiseItsLauncher(raised);
        if (raised)
            return 0;
        if (!lock) {
            platform::MessageBox(kAlreadyRunningText, u"Already running", platform::MB_ICONINFORMATION);
            return 0;
        }
        CreateForm(MainForm, nullptr);
        // Owned by the background window, so it always stays above it.
        CreateForm(MainFormFG, MainForm);
        SetLauncherIcon();
        // The skin, fonts, texts and icon are in the windows now; what a click needs later (an
        // address, a language's texts) is read again from the file.
        platform::ReleaseResources();
        platform::ReturnLargeBlocksWhenFreed(false);
        const TPoint centre = platform::WorkArea().CenterPoint() - TPoint{MainForm->Width() / 2, MainForm->Height() / 2};
        MainForm->MoveTo(centre);
        MainForm->Show();
        MainFormFG->MoveTo(centre);
        MainFormFG->HandleNeeded();
        MainFormFG->SetPopupParent(*MainForm);
        platform::KeepOffTaskbar(*MainFormFG);
        MainFormFG->Show();
        platform::AnswerRaiseRequests(LauncherFolder(), *MainForm, *MainFormFG);
        application.Run();
        delete MainFormFG;
        MainFormFG = nullptr;
        delete MainForm;
        MainForm = nullptr;
    } catch (...) {
        platform::ShowCurrentException();
        return 1;
    }
    return 0;
}
