#pragma once
// The launcher's window: one form class created twice. The first instance is the
// background window (the skin with per-pixel alpha, and the settings); the second is
// the foreground window, clipped to its controls, with the texts, the news panel and
// the update run.

#include "Units/ALProgressBar.h"
#include "Units/DownloaderThread.h"
#include "Units/ImgBtn.h"
#include "Units/Pngpack.h"
#include "platform/NewsModule.h"
#include "platform/graphics/Controls.h"
#include "platform/graphics/Forms.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/Label.h"

#include <memory>
#include <vector>


class TMainForm : public platform::TForm {
public:
    // Builds the form design; FormCreate runs once the instance has its global name.
    explicit TMainForm(TMainForm* owner = nullptr);
    ~TMainForm() override;

    void FormCreate(TObject* Sender);

    // Controls, in their creation order.
    platform::TImage* background;
    TALProgressBar* file_progress;
    TImgBtn* CloseBtn;
    TALProgressBar* total_progress;
    TImgBtn* MinBtn;
    TImgBtn* WebsiteBtn;
    TImgBtn* ForumBtn;
    TImgBtn* FbBtn;
    TImgBtn* CpBtn;
    platform::TLabel* downloadStatus;
    TImgBtn* StartBtn;
    TImgBtn* FullCheckBtn;
    platform::TLabel* lblStatus;
    TImgBtn* engBtn;
    TImgBtn* secondlangBtn;
    platform::TLabel* speedStatus;
    TImgBtn* LbBtn;
    platform::TPanel* Panel1;

    platform::ITaskbarList3* taskbar = nullptr;
    std::unique_ptr<TStringList> texts;
    int languageBase = 0;
    TPngPack pack;
    platform::TBitmap hitMask{platform::pf8bit}; // black where presses go to the controls, white where they drag
    std::unique_ptr<TDownloaderThread> updateThread;
    std::unique_ptr<platform::TNewsBrowser> newsBrowser; // the news module's browser
    bool newsReady = false;

    void CloseBtnClick(TObject* Sender);
    void MinBtnClick(TObject* Sender);
    void WebsiteBtnClick(TObject* Sender);
    void ForumBtnClick(TObject* Sender);
    void FbBtnClick(TObject* Sender);
    void CpBtnClick(TObject* Sender);
    void LbBtnClick(TObject* Sender);
    void FullCheckBtnClick(TObject* Sender);
    void StartBtnClick(TObject* Sender);
    void engBtnClick(TObject* Sender);
    void secondlangBtnClick(TObject* Sender);

    void ApplyLanguage(const UnicodeString& argument);
    void NewsDocumentComplete();

    const std::vector<platform::TGraphicControl*>& Controls() const { return controls_; }
    // The region the foreground window is clipped to (kept for inspection).
    const platform::TRegion& WindowRegion() const { return region_; }
    // The premultiplied skin the background window shows.
    const platform::TBitmap& LayeredImage() const { return layered_; }
    bool IsForeground() const;

    // Creation step of the news panel: a browser only where an address is configured
    // and the web engine can start.
    void SetUpNewsPanel();

protected:
    void Paint() override;
    void MouseDown(platform::TMouseButton Button, platform::TPoint Screen) override;
    void MouseMove(platform::TPoint Screen) override;
    void MouseUp(platform::TPoint Screen) override;
    platform::THitArea HitArea(platform::TPoint Screen) override;
    void Moved() override;
    void DoClose(bool byWindowManager) override;

private:
    template <typename Control>
    Control* Add(Control* control, const char* name, int left, int top, int width, int height);
    void CreateDesign();
    void BackgroundBranch();
    void ForegroundBranch();
    void BuildRegion();
    void BuildHitMask();
    void StartUpdateRun(bool fullCheck);
    void SwitchLanguage(TImgBtn* button);
    bool HitTest(platform::TPoint globalPosition);

    std::vector<platform::TGraphicControl*> controls_;
    std::unique_ptr<platform::ITaskbarList3> taskbarOwner_;
    std::unique_ptr<platform::ITaskbarTitle> taskbarTitle_; // the time left, on the main window's entry
    platform::TRegion region_;
    platform::TBitmap layered_{platform::pf32bit};
    platform::TPoint dragOffset_;
    bool manualDrag_ = false;
};

extern TMainForm* MainForm;
extern TMainForm* MainFormFG;
extern bool foregroundDrag;

// The font resource a font entry names: the part before its first "|", none without one.
UnicodeString FontResourceName(const UnicodeString& entry);
// Installs the font held in the named raw data resource; ends the process with exit
// code 1 after a "Failure" box when it cannot.
void LoadFontResource(const UnicodeString& name);

// Step 5 of the background window: every pixel's colour multiplied by its alpha,
// rounded to nearest.
platform::TBitmap PremultiplyLikeLayeredWindow(const platform::TPngImage& image);

// The whole program: start-up, message loop, shut-down. Returns the exit code.
int RunLauncher(int argc, char** argv);
