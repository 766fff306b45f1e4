#include "ui/common/PropertyBinding.h"

namespace kelvara {

BindingHolder& BindingHolder::of(QObject* owner)
{
    // No meta-object of its own (the header is not for moc), so the child is found by its type.
    for (QObject* child : owner->children()) {
        if (auto* existing = dynamic_cast<BindingHolder*>(child))
            return *existing;
    }
    return *new BindingHolder(owner);
}

} // namespace kelvara
