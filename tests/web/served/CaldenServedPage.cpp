// Writes the Calden page as the loudness-meter plug-in serves it (see ServedPageWriter.h).

#include "CaldenResources.h"
#include "ServedPageWriter.h"

int main (int argc, char** argv)
{
    return servedpage::writeServedPage (argc, argv, "calden", &bcp::getPageResource, bcp::pageAssetTable());
}
