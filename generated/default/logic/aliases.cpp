// Names under which the logic manager's Parts know routines that other
// subsystems built first.
#include "checksum/checksum.h"
#include "engine/engine.h"
#include "jobs/job_pool.h"
#include "kiln/guest_function.h"

KILN_GUEST_ALIAS(vel_GLLogicUpdateJob_PoolAddBlock, vel_MTJobPool_GrowItems);
KILN_GUEST_ALIAS(vel_GLLogicBatchJob_PoolAddBlock, vel_MTJobPool_GrowBatches);
KILN_GUEST_ALIAS(vel_GLLogicUpdateJob_Run, vel_GLLogicUpdateJob_Execute);
KILN_GUEST_ALIAS(vel_GLLogicBatchJob_Run, vel_GLLogicUpdateBatchJob_Execute);
KILN_GUEST_ALIAS(vel_GLLogicBatchJob_DeletingDestructor, vel_GLLogicUpdateBatchJob_DeletingDestructor);
KILN_GUEST_ALIAS(vel_GLLogicMgr_IsRootPackageReceiving, vel_GEEngineMgr_IsLoadingPackageJob);
KILN_GUEST_ALIAS(vel_SharedDataBlock_Duplicate, vel_SharedDataBlock_Share);
KILN_GUEST_ALIAS(vel_SharedDataBlock_CreateCopy, vel_SharedDataBlock_Copy);
