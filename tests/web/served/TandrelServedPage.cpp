// Writes the Tandrel page as the reference plug-in serves it (see ServedPageWriter.h).

#include "ServedPageWriter.h"
#include "tandrel/PageResources.h"

#include <BinaryData.h>

int main (int argc, char** argv)
{
    return servedpage::writeServedPage (argc, argv, "tandrel", &btp::getPageResource,
                                        { BinaryData::namedResourceList, BinaryData::originalFilenames,
                                          BinaryData::namedResourceListSize, &BinaryData::getNamedResource });
}
