// Writes the Sorlin page as the application serves it (see ServedPageWriter.h).

#include "PageText.h"
#include "ServedPageWriter.h"

int main (int argc, char** argv)
{
    return servedpage::writeServedPage (argc, argv, "sorlin", &sorapp::getPageResource, sorapp::pageAssetTable());
}
