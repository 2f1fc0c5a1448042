// The user's language in the game's terms: the console language id the
// runtime reports to the game, and the tag translations are looked up under.
#pragma once

#include <string>
#include <string_view>

namespace vel::platform {

// Console language ids (the console's numbering).
inline constexpr unsigned kXLanguageEnglish = 1;
inline constexpr unsigned kXLanguageGerman = 3;
inline constexpr unsigned kXLanguageFrench = 4;
inline constexpr unsigned kXLanguageSpanish = 5;
inline constexpr unsigned kXLanguageItalian = 6;

// Language of the first preferred system locale, lower-cased; empty when the
// system lists none.
std::string PreferredLanguage();
// The preferred language's id; English for anything the game does not have.
unsigned SystemXLanguage();
// Id of a two-letter tag the game has ("en", "de", "fr", "es", "it"); any
// other tag ("auto" among them) follows the system.
unsigned XLanguageFor(std::string_view tag);
// "German", "French", "Spanish", "Italian" for 3 to 6; "English" otherwise.
const char* XLanguageName(unsigned id);
// The preferred language, or "en" when there is none.
std::string SystemLanguageTag();
// "auto" becomes the system's tag; any other tag stays.
std::string TranslationTag(std::string_view tag);

}  // namespace vel::platform
