#pragma once
// The skin's image pack: a scrambled, digest-checked raw data resource of the
// executable that hands out PNG images by id.

#include "Units/PackReader.h"
#include "platform/graphics/Graphics.h"

#include <cstdint>
#include <vector>

class TPngPack {
public:
    TPngPack() = default;
    // A null name constructs an empty pack; anything else is loaded at once.
    explicit TPngPack(const char* name);
    explicit TPngPack(int id);

    // Replaces the content with the raw data resource of that name or id. A null
    // name changes nothing. A resource that is missing, damaged or malformed ends
    // the process with exit code 1.
    void Load(const char* name);
    void Load(int id);

    // Decodes the image with that id into `image`, replacing what it held; the
    // record nearest the end of the table wins. Raises "No such image!" when there
    // is none, leaving `image` as it was.
    void GetImage(int id, platform::TPngImage* image) const;

    const std::vector<TEntry>& Entries() const { return entries_; }

private:
    void LoadFrom(const std::vector<uint8_t>* resource);

    std::vector<uint8_t> body_;
    std::vector<TEntry> entries_;
};
