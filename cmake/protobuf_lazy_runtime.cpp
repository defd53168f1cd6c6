// Stands in for the protobuf runtime's AddDescriptorsRunner constructor, the
// static registration of one schema file (linked with --wrap, see
// CvqlStaticLink.cmake): registering nothing here leaves the file to the
// runtime's registration on first use. A mismatch of the name with the
// wrapped symbol fails the link.
extern "C" void __wrap__ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE(
    void* /*runner*/, const void* /*table*/) {}
