#include "platform/language.h"

#include <SDL.h>

namespace vel::platform {

namespace {

// Id of a tag the game has; 0 for any other.
unsigned KnownTag(std::string_view tag) {
  if (tag == "en") return kXLanguageEnglish;
  if (tag == "de") return kXLanguageGerman;
  if (tag == "fr") return kXLanguageFrench;
  if (tag == "es") return kXLanguageSpanish;
  if (tag == "it") return kXLanguageItalian;
  return 0;
}

}  // namespace

std::string PreferredLanguage() {
  SDL_Locale* locales = SDL_GetPreferredLocales();
  if (!locales) return {};
  std::string language;
  if (locales[0].language) language = locales[0].language;
  SDL_free(locales);
  for (char& c : language) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return language;
}

unsigned SystemXLanguage() {
  const unsigned id = KnownTag(PreferredLanguage());
  return id ? id : kXLanguageEnglish;
}

unsigned XLanguageFor(std::string_view tag) {
  const unsigned id = KnownTag(tag);
  return id ? id : SystemXLanguage();
}

const char* XLanguageName(unsigned id) {
  switch (id) {
    case kXLanguageGerman: return "German";
    case kXLanguageFrench: return "French";
    case kXLanguageSpanish: return "Spanish";
    case kXLanguageItalian: return "Italian";
    default: return "English";
  }
}

std::string SystemLanguageTag() {
  std::string tag = PreferredLanguage();
  return tag.empty() ? "en" : tag;
}

std::string TranslationTag(std::string_view tag) {
  if (tag == "auto") return SystemLanguageTag();
  return std::string(tag);
}

}  // namespace vel::platform
