/*
 * Turns usage and grammar events into flat records and back, swapping each text for its number in
 * a StringTable. Packing adds texts to the table and unpacking only reads it, so a record can be
 * read back only with the table it was packed with. The key counts come from the record alone, so
 * a store can get them while loading without building the event's JSON.
 */
#include "services/organization/PackedEvents.h"

namespace quillane {

static_assert(sizeof(PackedUsageEvent) <= 56, "a year of dictations is held as these");

quint32 StringTable::intern(const QString &text)
{
    const auto it = m_refs.constFind(text);
    if (it != m_refs.cend()) {
        return *it;
    }
    m_texts.push_back(text);
    // Taken after the push, so the first text gets 1 and text(1) reads m_texts[0], leaving 0 free
    // for none.
    const auto ref = static_cast<quint32>(m_texts.size());
    m_refs.insert(text, ref);
    return ref;
}

PackedUsageEvent UsageEventPacking::pack(const UsageEvent &event, StringTable &strings)
{
    PackedUsageEvent packed;
    packed.id = event.id;
    packed.timestamp = event.timestamp;
    packed.wordCount = event.wordCount;
    packed.durationMinutes = event.durationMinutes;
    packed.slotIndex = event.slotIndex.value_or(0);
    // Tells a real slot 0 from no slot, as both leave slotIndex at 0.
    packed.hasSlot = event.slotIndex.has_value();
    packed.targetBundleIdentifier = strings.intern(event.targetBundleIdentifier);
    packed.targetAppName = strings.intern(event.targetAppName);
    return packed;
}

UsageEvent UsageEventPacking::unpack(const PackedUsageEvent &packed, const StringTable &strings)
{
    return UsageEvent(packed.id, packed.timestamp,
                      packed.hasSlot ? std::optional<qint64>(packed.slotIndex) : std::nullopt,
                      strings.optionalText(packed.targetBundleIdentifier), strings.optionalText(packed.targetAppName),
                      packed.wordCount, packed.durationMinutes);
}

qsizetype UsageEventPacking::encodedKeyCount(const PackedUsageEvent &packed)
{
    // Each test adds 0 or 1: a slot and a bundle identifier without an app name give 4 + 1 + 1 + 0
    // = 6.
    return 4 + packed.hasSlot + (packed.targetBundleIdentifier != StringTable::none)
        + (packed.targetAppName != StringTable::none);
}

PackedGrammarUsageEvent GrammarUsageEventPacking::pack(const GrammarUsageEvent &event, StringTable &strings)
{
    PackedGrammarUsageEvent packed;
    packed.id = event.id;
    packed.timestamp = event.timestamp;
    packed.wordCount = event.wordCount;
    packed.languageCode = strings.intern(event.languageCode);
    packed.targetBundleIdentifier = strings.intern(event.targetBundleIdentifier);
    packed.targetAppName = strings.intern(event.targetAppName);
    packed.action = event.action;
    return packed;
}

GrammarUsageEvent GrammarUsageEventPacking::unpack(const PackedGrammarUsageEvent &packed, const StringTable &strings)
{
    // text() does not check for none as optionalText() does, so languageCode must hold a real
    // reference.
    return GrammarUsageEvent(packed.id, packed.timestamp, packed.action, strings.text(packed.languageCode),
                             strings.optionalText(packed.targetBundleIdentifier),
                             strings.optionalText(packed.targetAppName), packed.wordCount);
}

qsizetype GrammarUsageEventPacking::encodedKeyCount(const PackedGrammarUsageEvent &packed)
{
    return 5 + (packed.targetBundleIdentifier != StringTable::none) + (packed.targetAppName != StringTable::none);
}

} // namespace quillane
