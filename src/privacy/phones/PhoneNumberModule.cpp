// The module "kelvara-phonenumbers": phone numbers found by libphonenumber.

#include "privacy/PhoneNumbers.h"

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <limits>
#include <type_traits>

namespace kelvara::phones {

namespace {

using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

class Library final : public PhoneNumberLibrary {
public:
    Library() : m_util(*PhoneNumberUtil::GetInstance())
    {
        m_util.SetLogger(new i18n::phonenumbers::NullLogger());
    }

    int countryCodeForRegion(const std::string& region) const override { return m_util.GetCountryCodeForRegion(region); }

    std::vector<PhoneMatch> find(const std::string& text, const std::string& region, bool possible) const override
    {
        return matches(text, region, possible ? PhoneNumberMatcher::POSSIBLE : PhoneNumberMatcher::VALID, false);
    }

    std::vector<PhoneMatch> regionsOf(const std::string& text) const override
    {
        // Only numbers with a country code parse without a region.
        return matches(text, "ZZ", PhoneNumberMatcher::VALID, true);
    }

private:
    std::vector<PhoneMatch> matches(const std::string& text, const std::string& region,
                                    PhoneNumberMatcher::Leniency leniency, bool withRegions) const
    {
        std::vector<PhoneMatch> found;
        PhoneNumberMatcher matcher(m_util, text, region, leniency, std::numeric_limits<int>::max());
        PhoneNumberMatch m;
        while (matcher.HasNext() && matcher.Next(&m)) {
            PhoneMatch match{m.start(), m.end(), m.raw_string(), {}};
            if (withRegions)
                m_util.GetRegionCodeForNumber(m.number(), &match.region);
            found.push_back(std::move(match));
        }
        return found;
    }

    PhoneNumberUtil& m_util;
};

} // namespace

} // namespace kelvara::phones

extern "C" __attribute__((visibility("default"))) const kelvara::phones::PhoneNumberLibrary* kelvara_phone_number_library()
{
    static const kelvara::phones::Library library;
    return &library;
}

static_assert(std::is_same_v<decltype(kelvara_phone_number_library), kelvara::phones::OpenPhoneNumberLibrary>);
