// Entry points of the listing utilities and the archiver.
#pragma once

int demangle_filter_main(int argc, char **argv);
