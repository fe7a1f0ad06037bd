/*
 * Loads a skin pack from the executable's resources and decodes its images on request. Both Load
 * overloads hand what they found, or null, to LoadFrom, the one place that fills body_ and
 * entries_. GetImage then looks the id up in entries_ and decodes from body_ at that entry's
 * offset, so the two must come from the same Unpack result.
 */
#include "Units/Pngpack.h"

#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/Resources.h"

#include <string_view>

TPngPack::TPngPack(const char* name)
{
    Load(name);
}

TPngPack::TPngPack(int id)
{
    Load(id);
}

void TPngPack::Load(const char* name)
{
    if (!name)
        return;
    const auto resource = platform::LoadRcData(std::string_view(name));
    LoadFrom(resource ? &*resource : nullptr);
}

void TPngPack::Load(int id)
{
    const auto resource = platform::LoadRcData(id);
    LoadFrom(resource ? &*resource : nullptr);
}

void TPngPack::LoadFrom(const std::vector<uint8_t>* resource)
{
    body_.clear();
    entries_.clear();
    // Without its skin the launcher cannot show anything, so a missing or damaged
    // pack ends start-up the way every other start-up failure does.
    if (!resource)
        platform::ExitProcess(1);
    auto contents = imagepack::Unpack(*resource);
    if (!contents)
        platform::ExitProcess(1);
    body_ = std::move(contents->body);
    entries_ = std::move(contents->entries);
}

void TPngPack::GetImage(int id, platform::TPngImage* image) const
{
    // The first match ends the search, so among duplicate ids the order Unpack left in entries_
    // decides.
    for (const TEntry& entry : entries_) {
        if (entry.id == id) {
            image->LoadFromStream(body_, static_cast<size_t>(entry.offset));
            return;
        }
    }
    throw platform::Exception(u"No such image!");
}
