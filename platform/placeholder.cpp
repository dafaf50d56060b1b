// Keeps the platform library non-empty until its wrappers land.
namespace platform {}
