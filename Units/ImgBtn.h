#pragma once
// The window's push button: shows one of four pictures by state (up, hovered,
// pressed, disabled) and can animate each from a strip whose frames after the
// first are stored as XOR differences to the frame before.

#include "platform/ControlInterfaces.h"
#include "platform/graphics/Controls.h"

#include <cstdint>
#include <memory>

// A state's animation, made from its strip one frame at a time as the frames are shown:
// only the strip and the frame being shown are held, not every frame decoded (for a
// 60-frame strip that would be the strip's size again).
class TImgBtnFrames {
public:
    // No frames: the state shows its picture whole.
    void Clear();
    // The frames of a strip of `count` frames of width x height, the first at its top.
    void Reset(const platform::TPngImage& strip, int width, int height, uint32_t count);
    uint32_t Count() const { return count_; }
    // Frame `index` (below Count()); the one after the last made is made by one XOR.
    const platform::TPngImage& At(uint32_t index);

private:
    platform::TPngImage strip_;
    platform::TPngImage frame_; // frame index_
    int width_ = 0;
    int height_ = 0;
    uint32_t count_ = 0;
    uint32_t index_ = 0;
};

class TImgBtn : public platform::TImage, public platform::IButton {
public:
    using TObject = platform::TObject;
    using TPicture = platform::TPicture;
    using Frames = TImgBtnFrames;

    enum : int32_t { stDisabled = 0, stDown = 1, stOver = 2, stUp = 3 };

    explicit TImgBtn(platform::TForm* Owner = nullptr);
    ~TImgBtn() override;

    bool Enabled() const override { return FEnabled; }
    void SetEnabled(bool Value) override;

    unsigned FramesCount() const { return FFramesCount; }
    void SetFramesCount(unsigned Value);
    unsigned Interval() const { return FInterval; }
    void SetInterval(unsigned Value);

    TPicture* OverPict() const { return FOverPict.get(); }
    TPicture* DownPict() const { return FDownPict.get(); }
    TPicture* UpPict() const { return FUpPict.get(); }
    TPicture* DisPict() const { return FDisPict.get(); }
    void SetOverPict(TPicture* Value) { FOverPict->Assign(Value); }
    void SetDownPict(TPicture* Value) { FDownPict->Assign(Value); }
    void SetUpPict(TPicture* Value) { FUpPict->Assign(Value); }
    void SetDisPict(TPicture* Value) { FDisPict->Assign(Value); }

    int32_t State() const { return FState; }
    bool Pressed() const { return FPressed; }

    // Change handler of the four pictures: rebuilds the sender's frame list.
    void OnChange(TObject* Sender);
    void OnMouseEnter(TObject* Sender);
    void OnMouseLeave(TObject* Sender);
    void OnTimer(TObject* Sender);

protected:
    void MouseDown(platform::TMouseButton Button, platform::TShiftState Shift, int X, int Y) override;
    void MouseUp(platform::TMouseButton Button, platform::TShiftState Shift, int X, int Y) override;

    bool CanAutoSize(int width, int height) const override;

    // Rebuilds one frame list from its picture at the control's current size.
    void preprocess(TPicture* picture, Frames& frames);

private:
    void Show(const TPicture* picture, Frames& frames);
    void ShowState();

    std::unique_ptr<TPicture> FOverPict;
    std::unique_ptr<TPicture> FDownPict;
    std::unique_ptr<TPicture> FUpPict;
    std::unique_ptr<TPicture> FDisPict;
    bool FPressed = false;
    bool FEnabled = true;
    bool FPrepared = false;
    std::unique_ptr<platform::TTimer> FTimer;
    uint32_t FFramesCount = 1;
    uint32_t FFrame = 0;
    uint32_t FInterval = 1000;
    Frames FOverFrames;
    Frames FDownFrames;
    Frames FUpFrames;
    Frames FDisFrames;
    int32_t FState = stUp;
};

namespace Imgbtn {
void Register();
}
