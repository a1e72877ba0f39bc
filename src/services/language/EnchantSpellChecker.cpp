/*
 * Tells whether a word is spelled correctly by asking one Enchant dictionary, chosen at
 * construction and held until destruction. Without a broker or dictionary it accepts every word,
 * so a missing dictionary marks nothing as misspelled.
 */
#include "services/language/SpellChecking.h"

#include <QLocale>
#include <QMutex>
#include <QStringList>

#include <enchant.h>

namespace quillane {

struct EnchantSpellChecker::Handles {
    EnchantBroker *broker = nullptr;
    EnchantDict *dict = nullptr;
    // Enchant's handles are not safe to share between threads.
    QMutex mutex;
};

EnchantSpellChecker::EnchantSpellChecker(const QString &language)
    : m_handles(std::make_unique<Handles>())
{
    m_handles->broker = enchant_broker_init();
    if (!m_handles->broker) {
        return;
    }
    QStringList wanted;
    const QString locale = language.isEmpty() ? QLocale::system().name() : language;
    // Tried from most to least specific: "de_AT" gives "de_AT", "de", "en_US", and the first one
    // that opens becomes m_language.
    wanted << locale;
    const qsizetype underscore = locale.indexOf(QLatin1Char('_'));
    if (underscore > 0) {
        wanted << locale.left(underscore);
    }
    wanted << QStringLiteral("en_US");
    for (const QString &candidate : wanted) {
        const QByteArray tag = candidate.toUtf8();
        if (candidate.isEmpty() || candidate == QLatin1String("C")
            || !enchant_broker_dict_exists(m_handles->broker, tag.constData())) {
            continue;
        }
        m_handles->dict = enchant_broker_request_dict(m_handles->broker, tag.constData());
        if (m_handles->dict) {
            m_language = candidate;
            return;
        }
    }
}

EnchantSpellChecker::~EnchantSpellChecker()
{
    if (m_handles->broker) {
        // The dictionary belongs to the broker, so it has to be released first.
        if (m_handles->dict) {
            enchant_broker_free_dict(m_handles->broker, m_handles->dict);
        }
        enchant_broker_free(m_handles->broker);
    }
}

bool EnchantSpellChecker::isKnownWord(const QString &word)
{
    if (!m_handles->dict || word.isEmpty()) {
        return true;
    }
    // Dictionaries spell contractions with the ASCII apostrophe.
    QString plain = word;
    plain.replace(QChar(0x2019), QLatin1Char('\''));
    const QByteArray bytes = plain.toUtf8();
    QMutexLocker lock(&m_handles->mutex);
    // Enchant returns 0 for a word it finds, a positive number for one it does not and a negative
    // one on error, so a failed check counts as unknown.
    return enchant_dict_check(m_handles->dict, bytes.constData(), bytes.size()) == 0;
}

} // namespace quillane
