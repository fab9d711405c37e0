/* A library that answers to libcurl's name and has none of its functions,
   as a broken or foreign libcurl.so.4 would. */
int vl_not_curl(void) {
    return 0;
}
