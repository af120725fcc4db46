// A host program linked against the framework's shared library looks the
// security and collections layers' transformers up by name before it has
// used anything of either layer: the library lists every subsystem's registrar when it
// is loaded, so the very first lookup finds them. Exit code 0 when it does.
#include <cstdio>

#include "foundation/ValueTransformer.h"

int main() {
    const char* names[] = {"ORVOPublicKeyDataValueTransformerName", "ORVOJIDJSONTransformer",
                           "ORVOStringValueTransformerName", "ORVOCurrencyValueTransformerName"};
    int missing = 0;
    for (const char* name : names) {
        if (!ValueTransformer::valueTransformerForName(name)) {
            std::fprintf(stderr, "no transformer named %s\n", name);
            ++missing;
        }
    }
    return missing == 0 ? 0 : 1;
}
