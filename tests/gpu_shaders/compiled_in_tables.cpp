// Compiled-in pipeline and template tables for the tests (strong definitions
// replace the product's empty ones at link time): three pipelines and five
// templates, plus one template row that must not parse.
#include "gpu/pipeline/pso_records.h"

namespace vel::gpu {

extern const char* const kCompiledInRows[] = {
    "vsHash,psHash,spec,layoutKey,declRaw,strides,topology,rtFormats,rtCount,dsFormat,sampleCount,cull,frontFace,depthBias,slopeScaledDepthBias,targetScale,depthClip,depthEnable,depthWrite,depthFunc,stencilEnable,stencilReadMask,stencilWriteMask,stencilRef,stencilFront,stencilBack,blend0,blend1,blend2,blend3,alphaToCoverage,velocity,frame,session,package",
    "00000000000000a1,00000000000000b2,0,0000000000000000,000000000000002600000000,16|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0,4,10|0|0|0,1,33,1,3,0,0,0,0,1,1,1,7,0,0,0,0,1|1|1|8,1|1|1|8,0|2|1|1|2|1|1|7,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0,0,5,host,12",
    "00000000000000a2,0000000000000000,0,0000000000000000,000000000000002600000000,16|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0,4,0|0|0|0,0,33,1,3,0,1680,2,0,1,1,1,7,0,0,0,0,1|1|1|8,1|1|1|8,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0,0,5,host,",
    "00000000000000a3,00000000000000b3,0,0000000000000000,000000000000002600000000,16|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0,4,10|26|0|0,2,33,1,3,0,0,0,0,1,1,1,7,0,0,0,0,1|1|1|8,1|1|1|8,0|2|1|1|2|1|1|7,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0,1,5,host,",
    nullptr};

extern const char* const kCompiledInTemplateRows[] = {
    "# templates for the tests",
    "technique,pass,class,biasKind,vsHash,psHash,spec,layoutKey,declRaw,strides,topology,rtFormats,rtCount,dsFormat,sampleCount,cull,frontFace,depthBias,slopeScaledDepthBias,targetScale,depthClip,depthEnable,depthWrite,depthFunc,stencilEnable,stencilReadMask,stencilWriteMask,stencilRef,stencilFront,stencilBack,blend0,blend1,blend2,blend3,alphaToCoverage,velocity,frame,session,package",
    "0,0,d,0,0000000000000000,0000000000000000,0,0000000000000000,,16|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0,4,10|0|0|0,1,33,1,3,0,0,0,0,1,1,1,7,0,0,0,0,1|1|1|8,1|1|1|8,1|5|2|1|5|2|1|7,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0,0,5,host,",
    "1,0,4b,1,0000000000000000,0000000000000000,0,0000000000000000,,16|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0,4,0|0|0|0,0,33,1,3,0,1680,2,0,1,1,1,7,0,0,0,0,1|1|1|8,1|1|1|8,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0,0,5,host,",
    "1,1,3,2,0000000000000000,0000000000000000,0,0000000000000000,,16|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0,4,0|0|0|0,0,33,1,3,0,8,1,0,1,1,1,7,0,0,0,0,1|1|1|8,1|1|1|8,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0,0,5,host,",
    "255,0,0,0,0000000000000000,0000000000000000,0,0000000000000000,,16|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0,4,10|0|0|0,1,33,1,3,0,0,0,0,1,1,1,7,0,0,0,0,1|1|1|8,1|1|1|8,0|2|1|1|2|1|1|7,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0,0,5,host,",
    "3,2,1f,0,0000000000000000,0000000000000000,0,0000000000000000,,16|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0,4,10|26|0|0,2,33,1,3,0,0,0,0,1,1,1,7,0,0,0,0,1|1|1|8,1|1|1|8,0|2|1|1|2|1|1|7,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0,1,5,host,",
    "256,0,1,0,0000000000000000,0000000000000000,0,0000000000000000,,16|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0,4,10|0|0|0,1,33,1,3,0,0,0,0,1,1,1,7,0,0,0,0,1|1|1|8,1|1|1|8,0|2|1|1|2|1|1|7,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0|0|0|0|0|0|0|0,0,0,5,host,",
    nullptr};

}  // namespace vel::gpu
