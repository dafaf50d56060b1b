# Writes the build_info.inc of a program built for tests: its number, its commit and the public
# half of the key pair made for them.
#   cmake -DNUMBER=N -DCOMMIT=HEX7 -DKEY=PUB-FILE -DOUT=FILE -P build_info.cmake
file(READ ${KEY} key)
string(STRIP "${key}" key)
if(NOT key MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "${KEY}: not a public key in hexadecimal")
endif()
file(WRITE ${OUT} "#define TARNIC_BUILD_NUMBER ${NUMBER}u\n#define TARNIC_BUILD_COMMIT \"${COMMIT}\"\n#define TARNIC_BUILD_KEY \"${key}\"\n")
