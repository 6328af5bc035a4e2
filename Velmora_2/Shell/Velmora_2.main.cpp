// Velmora_2: the print shop's desktop client.

#include "Velmora_2/Shell/Velmora_2.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.Application.h"

int main(int argc, char **argv)
{
    TExceptionGuardApplication app(argc, argv);
    TVelmora2Parts parts;
    return RunProgram(parts);
}
