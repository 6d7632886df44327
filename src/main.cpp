#include "cli/root_command.h"
#include "platform/file_system.h"
#include "platform/system_context.h"

int main(int argc, char** argv) {
    kestrova::reportOutOfMemoryOnTerminate();
    kestrova::SystemStreams streams;
    kestrova::SystemClock clock;
    kestrova::SystemPlatform platform;
    kestrova::SystemFileSystem files;
    kestrova::Context context{streams, clock, platform, files};
    return kestrova::run(std::vector<std::string>(argv + 1, argv + argc), context);
}
