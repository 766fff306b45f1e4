#include "app/AppMain.h"

int main(int argc, char** argv)
{
    return kelvara::runApplication(argc, argv);
}
