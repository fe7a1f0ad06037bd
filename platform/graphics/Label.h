#pragma once
// A text label that paints its caption over whatever lies beneath it, and a plain
// panel. The label is what the update run sees as a status line.

#include "platform/ControlInterfaces.h"
#include "platform/graphics/Controls.h"

namespace platform {

class TLabel : public TGraphicControl, public ILabel {
public:
    explicit TLabel(TForm* Owner = nullptr);

    void SetCaption(const UnicodeString& caption) override;
    UnicodeString Caption() const override { return caption_; }
    void SetVisible(bool visible) override { TGraphicControl::SetVisible(visible); }
    bool Visible() const override { return TGraphicControl::Visible(); }
    // The status Tag is the label's own (atomic) one.
    using ILabel::SetTag;
    using ILabel::Tag;

    void SetRightAligned(bool right);
    void SetFontFace(const UnicodeString& face);
    void SetFontHeight(int pixels);
    void SetFontColor(TColor32 color);
    // The caption as drawn: whole when it fits, else with its middle elided.
    UnicodeString ShownText() const;

protected:
    void Paint() override;

private:
    UnicodeString caption_;
    TColor32 color_ = Argb(255, 212, 212, 212);
    bool rightAligned_ = false;
};

class TPanel : public TGraphicControl {
public:
    explicit TPanel(TForm* Owner = nullptr) : TGraphicControl(Owner) {}
    void SetCaption(const UnicodeString& caption) { caption_ = caption; }
    UnicodeString Caption() const { return caption_; }

private:
    UnicodeString caption_;
};

} // namespace platform
