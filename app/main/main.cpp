// Process entry of `screen`. The application object decides the run mode.
#include "app/application.h"

int main(int argc, char** argv) {
    return DEzizizOde::Instance().Run(argc, argv);
}
