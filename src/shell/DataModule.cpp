#include "shell/DataModule.h"

DataModule& TheDataModule() {
    static DataModule module;
    return module;
}
