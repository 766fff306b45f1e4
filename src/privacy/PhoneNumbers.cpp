#include "privacy/PhoneNumbers.h"

#include "platform/system/Modules.h"

namespace kelvara::phones {

Result<const PhoneNumberLibrary*> phoneNumberLibrary()
{
    auto open = moduleFunction<OpenPhoneNumberLibrary>(QStringLiteral("Finding phone numbers"), "phonenumbers",
                                                       "kelvara_phone_number_library");
    if (!open)
        return open.error();
    return (*open)();
}

} // namespace kelvara::phones
