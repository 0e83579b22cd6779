/*
 * Registers each class listed by VELMORA_RUZEDER_MESSAGE_CLASSES in USTypeRegistry under its class
 * name, with a factory that makes a default-constructed object.
 */
#include "RuzeDerMessages.h"

#include "USTypeRegistry.h"

#include <mutex>

namespace {

template <class C>
std::shared_ptr<RuzeDerMessage> create()
{
    return std::make_shared<C>();
}

template <class C>
void registerClass()
{
    // A static per class, so the registry keeps a pointer that stays valid for the whole program.
    static const RuzeDerClassInfo info{&create<C>};
    USTypeRegistry::sharedInstance().registerClass(C::staticClassName(), &info);
}

} // namespace

void registerRuzeDerMessageClasses()
{
    static std::once_flag once;
    // call_once runs the registrations exactly once, even when several threads call this at the
    // same time.
    std::call_once(once, [] {
#define VELMORA_REGISTER(Class) registerClass<Class>();
        VELMORA_RUZEDER_MESSAGE_CLASSES(VELMORA_REGISTER)
#undef VELMORA_REGISTER
    });
}
