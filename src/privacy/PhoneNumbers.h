#pragma once

// Internal to the sensitive-text matching: what it asks of libphonenumber. The library, with
// protobuf and abseil under it, lives in the module "kelvara-phonenumbers" (phones/), loaded when
// phone numbers are first looked for, not when the program starts.

#include "core/Result.h"

#include <string>
#include <vector>

namespace kelvara::phones {

struct PhoneMatch {
    int start = 0; // bytes of the UTF-8 text searched
    int end = 0;
    std::string raw;    // as written
    std::string region; // of the number, "ZZ" when unknown; only for `PhoneNumberLibrary::regionsOf`
};

class PhoneNumberLibrary {
public:
    virtual ~PhoneNumberLibrary() = default;
    // The calling code of `region` ("GB": 44); 0 for a region the library does not know.
    virtual int countryCodeForRegion(const std::string& region) const = 0;
    // The numbers in `text` (UTF-8) read as written in `region`: valid ones, or with `possible`
    // also those whose length is possible for their country.
    virtual std::vector<PhoneMatch> find(const std::string& text, const std::string& region, bool possible) const = 0;
    // The valid numbers of `text` that carry a country code, each with its region.
    virtual std::vector<PhoneMatch> regionsOf(const std::string& text) const = 0;
};

// The module's entry: the library for the whole process, its logger silent (it could quote numbers).
using OpenPhoneNumberLibrary = const PhoneNumberLibrary*();

// The library, loaded on the first call; `notFound` or `failed` when its module is missing or
// does not load.
Result<const PhoneNumberLibrary*> phoneNumberLibrary();

} // namespace kelvara::phones
