# Build settings shared by the libraries. Each can be overridden with -D at configure time.
set(KESTRUM_PUBLIC_SERVER_HOST "update.krv-storage.example" CACHE STRING "Public update server host")
set(KESTRUM_INTERNAL_SERVER_HOST "update-internal.krv-storage.example" CACHE STRING "Internal update server host (--internal)")
