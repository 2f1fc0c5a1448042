// The resource type pools bound in this subsystem (mechanism: memory/pool48).
#include "resource_types/pools.h"

VEL_BUPOOL_BIND(RZInstanceNode, vel::resource_types::pools::kRZInstanceNode);
VEL_BUPOOL_BIND(BUPool144_26B0, vel::resource_types::pools::kBUPool144_26B0);
VEL_BUPOOL_BIND(RZSoundBankNode, vel::resource_types::pools::kRZSoundBankNode);
VEL_BUPOOL_BIND(RZSoundTypeNode, vel::resource_types::pools::kRZSoundTypeNode);
VEL_BUPOOL_BIND(RZAudioSampleNode, vel::resource_types::pools::kRZAudioSampleNode);
