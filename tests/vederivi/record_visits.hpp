// The wire tables of the credentials, date, policy, server, teaming, store and object
// records, typed as visit functions (see record_check.hpp): members in wire order, by
// protocol version, with the size prefixes the writer puts ahead of nested records.
#pragma once

#include "record_check.hpp"
#include "vederivi/osclt_protocol_sim.h"

namespace wire_test {

// ---- Credentials and secure session ----
template <class V>
void visit(V& v, OSCMN_sCredentialsType& c, int ver) {
    // The version decides which strings are present, not just how many: version 4 has vendor and
    // identifier, versions 5 to 10 append the password, and version 11 also slips the product
    // version in between vendor and identifier. Everything after an inserted string moves, so a
    // new member must go at its wire position, not at the end of the list.
    v.str(c.VendorStringSize, c.VendorString);
    if (ver >= 11) v.str(c.ProductVersionStringSize, c.ProductVersionString);
    v.str(c.IdentifierStringSize, c.IdentifierString);
    if (ver >= 5) v.str(c.PasswordStringSize, c.PasswordString);
}
// Below version 11 this record has the same bytes as the plain credentials: neither the size
// prefix nor the hashed password is visited.
template <class V>
void visit(V& v, OSCMNI_sCredentialsSecureModeType& c, int ver) {
    // 1040 is four strings of 260 bytes, a u32 size and 256 characters apiece. The literal holds
    // because the branch runs at version 11 and up, where the nested visit takes its four-string
    // path.
    if (ver >= 11) v.prefix(1040);
    visit(v, c.ClientCredentials, ver);
    // This string lies outside the 1040 bytes announced above; it belongs to the outer record and
    // follows the nested one.
    if (ver >= 11) v.str(c.PasswordSecureModeHashed);
}
// The key is visited as one whole member whatever KeyLength says, so the record's size does not
// depend on the length chosen.
template <class V>
void visit(V& v, OSCMNI_sSecureSessionAncilliariesType& s, int) {
    v.one_of(s.KeyLength, 4, {0, 32, 48, 64});
    v.bytes(s.Key);
    // The last value in the list is the largest a u32 can hold, which covers the full width of the
    // field.
    v.one_of(s.HashingIterations, 4, {0, 10000, 65537, 4294967295u});
}

// ---- Dates and small policies ----
template <class V>
void visit(V& v, OSCMN_sDateType& d, int) {
    // The second argument is the largest value the member may take. Five single bytes and a u16
    // year make 7 bytes, the number that records holding a date put in the prefix ahead of it.
    v.u8(d.Second, 59);
    v.u8(d.Minute, 59);
    v.u8(d.Hour, 23);
    v.u8(d.DayOfMonth, 31);
    v.u8(d.Month, 12);
    v.u16(d.Year);
}
// Both dates have their own size prefix, so the period takes 2 * (4 + 7) = 22 bytes on the wire.
template <class V>
void visit(V& v, OSCMN_sDatePeriodFilterType& p, int ver) {
    v.prefix(7);
    visit(v, p.StartDate, ver);
    v.prefix(7);
    visit(v, p.EndDate, ver);
}
// One byte of mode and a u32 make the 5 bytes that the object record announces as its prefix.
template <class V>
void visit(V& v, OSCMN_sObjectStorageModeType& m, int) {
    v.u8(m.DedupeMode, 2);
    v.u32(m.FixedBlockSizeUsed);
}
template <class V>
void visit(V& v, OSCMN_sStorageEncryptionPolicyType& p, int) {
    v.boolean(p.IsStoreEncrypted);
}
template <class V>
void visit(V& v, OSCMN_sWritePolicyType& p, int) {
    v.u8(p.WriteBandwidthMode, 3);
}
// Three u64 members, 24 bytes; the object store record repeats that number as the prefix, so a
// member added here has to be counted there too.
template <class V>
void visit(V& v, OSCMN_sJobRetentionPolicyType& p, int) {
    v.u64(p.DataJobRetentionDays);
    v.u64(p.OriginCopyJobRetentionDays);
    v.u64(p.DestinationCopyJobRetentionDays);
}
template <class V>
void visit(V& v, OSCMN_sQuotaPolicyType& p, int) {
    v.u64(p.UserDataSizeLimit);
    v.u64(p.DedupedDataSizeOnDiskLimit);
}
template <class V>
void visit(V& v, OSCMN_sExtentType& e, int) {
    v.u64(e.Offset);
    v.u64(e.Size);
}

// ---- Throttle and blackout ----
template <class V>
void visit(V& v, OSCMN_sThrottleWindowType& w, int) {
    // One window is 13 bytes: the flag, a u64 rate and four bytes of local start and finish time.
    v.boolean(w.IsThrottleWindowEnabled);
    v.u64(w.BandwidthThrottleBytesPerSecond);
    v.u8(w.ThrottleWindowStartTimeHoursLocal, 23);
    v.u8(w.ThrottleWindowStartTimeMinutesLocal, 59);
    v.u8(w.ThrottleWindowFinishTimeHoursLocal, 23);
    v.u8(w.ThrottleWindowFinishTimeMinutesLocal, 59);
}
// The windows follow one another without size prefixes of their own. Eight bytes for the general
// rate and fourteen windows of 13 bytes, seven in either array, give the 190 that the server
// properties announce.
template <class V>
void visit(V& v, OSCMN_sThrottlePolicyType& p, int ver) {
    v.u64(p.GeneralBandwidthThrottleBytesPerSecond);
    for (auto& w : p.PrimaryWeekdayThrottleWindowArray) visit(v, w, ver);
    for (auto& w : p.SecondaryWeekdayThrottleWindowArray) visit(v, w, ver);
}
// Same shape as a throttle window but without the rate, so 5 bytes.
template <class V>
void visit(V& v, OSCMN_sBlackoutWindowType& w, int) {
    v.boolean(w.IsBlackoutWindowEnabled);
    v.u8(w.BlackoutWindowStartTimeHoursLocal, 23);
    v.u8(w.BlackoutWindowStartTimeMinutesLocal, 59);
    v.u8(w.BlackoutWindowFinishTimeHoursLocal, 23);
    v.u8(w.BlackoutWindowFinishTimeMinutesLocal, 59);
}
// One flag and fourteen windows of 5 bytes make 71 bytes.
template <class V>
void visit(V& v, OSCMN_sBlackoutPolicyType& p, int ver) {
    v.boolean(p.IsBlackoutNowOverrideInPlace);
    for (auto& w : p.PrimaryWeekdayBlackoutWindowArray) visit(v, w, ver);
    for (auto& w : p.SecondaryWeekdayBlackoutWindowArray) visit(v, w, ver);
    // Version 4 carries 70 more bytes that no member stands for, as many as the fourteen windows
    // take. That is why the prefix in the server properties is 141 for version 4 and 71 from
    // version 5 on.
    if (ver == 4) v.zeros(70);
}

// ---- Server properties and capabilities ----
template <class V>
void visit(V& v, OSCMN_sDataSessionModesType& m, int ver) {
    // The block grows with the version: 6 flags at version 5, 7 at version 6 and 9 from version 7.
    v.boolean(m.SupportLowBWWrite);
    v.boolean(m.SupportHighBWWrite);
    // This flag goes in the middle, so the four flags after it sit one byte further on from
    // version 6.
    if (ver >= 6) v.boolean(m.SupportLowBWRead);
    v.boolean(m.SupportHighBWRead);
    v.boolean(m.SupportRawWrite);
    v.boolean(m.SupportRawRead);
    v.boolean(m.SupportCloneExtent);
    if (ver >= 7) {
        v.boolean(m.SupportLowBWReadParentExtent);
        v.boolean(m.SupportHighBWReadParentExtent);
    }
}
// The gates follow wire order, not version order, which is why the same version test comes up
// several times; merging equal tests would move members on the wire. The resulting length must
// agree with capabilities_size() for the version.
template <class V>
void visit(V& v, OSCMN_sServerCapabilitiesType& c, int ver) {
    v.boolean(c.SupportUserDataSizeQuotas);
    v.boolean(c.SupportDedupedDataSizeOnDiskQuotas);
    v.boolean(c.SupportPerStoreEncryptedStorage);
    v.boolean(c.SupportClientPermissions);
    v.boolean(c.SupportDedupeStoreSelection);
    v.boolean(c.SupportObjectCopy);
    if (ver >= 9) v.boolean(c.SupportObjectCopyDestinationCredentials);
    if (ver >= 5) {
        // These nested mode blocks have no size prefix, unlike the nested records in the server
        // properties, so their growth at versions 6 and 7 adds directly to the capabilities' size.
        visit(v, c.SupportDataSessionModesForStorageModeVariableBlock, ver);
        visit(v, c.SupportDataSessionModesForStorageModeFixedBlock, ver);
        visit(v, c.SupportDataSessionModesForStorageModeNoDedupe, ver);
        v.boolean(c.SupportJobReference);
    }
    if (ver >= 11) v.boolean(c.SupportClientCredentialsProductVersion);
    if (ver >= 5) v.boolean(c.SupportClientCredentialsPassword);
    if (ver >= 11) v.boolean(c.SupportSecureSessionMode);
    if (ver >= 5) {
        v.boolean(c.SupportListIncreasingOrder);
        v.boolean(c.SupportKeyTaglistExtendedCharSet);
        v.boolean(c.SupportNegativeTaglistFilter);
        v.boolean(c.SupportModifyServerProperties);
        v.boolean(c.SupportClientPermissionsManagement);
        v.boolean(c.SupportListCounts);
    }
    // Version 7 adds 15 bytes in total: these three flags and two more in each of the six mode
    // blocks, three above and three in the teaming part. That takes the size from 238 to 253.
    if (ver >= 7) {
        v.boolean(c.SupportSecureErase);
        v.boolean(c.SupportScratchPad);
        v.boolean(c.SupportScratchPadRedundancy);
    }
    if (ver >= 8) v.boolean(c.SupportScratchPadOpenParent);
    if (ver >= 9) v.boolean(c.SupportWIPCopy);
    if (ver >= 10) v.boolean(c.SupportVerifyExtent);
    if (ver >= 11) {
        v.boolean(c.SupportObjectStoreServerManagement);
        v.boolean(c.SupportFastRandomReadParentExtents);
        v.boolean(c.SupportFastCloneExtent);
    }
    // Version 6 adds 38 bytes: 27 in this branch (six flags and three mode blocks of 7), one in
    // each of the three earlier mode blocks, and the u64 for regions further down. 200 becomes
    // 238.
    if (ver >= 6) {
        v.boolean(c.SupportTeaming);
        v.boolean(c.SupportTeamingObjectCopy);
        visit(v, c.SupportTeamingDataSessionModesForStorageModeVariableBlock, ver);
        visit(v, c.SupportTeamingDataSessionModesForStorageModeFixedBlock, ver);
        visit(v, c.SupportTeamingDataSessionModesForStorageModeNoDedupe, ver);
        v.boolean(c.SupportTeamingAddTeamMembers);
        v.boolean(c.SupportTeamingRemoveTeamMembers);
        v.boolean(c.SupportTeamingDegradedOperation);
        v.boolean(c.SupportTeamingRedundancy);
    }
    if (ver >= 5) {
        v.u32(c.MinimumHighBandwidthDataBufferSize);
        v.u32(c.MaximumHighBandwidthDataBufferSize);
        v.u32(c.MinimumLowBandwidthDataBufferSize);
        v.u32(c.MaximumLowBandwidthDataBufferSize);
        v.u32(c.MinimumRawReadWriteNominalSectionSize);
        v.u32(c.MaximumRawReadWriteNominalSectionSize);
        v.u32(c.MinimumRawReadWriteOverlappingSections);
        v.u32(c.MaximumRawReadWriteOverlappingSections);
        v.u64(c.MinimumProtocolVersion);
        v.u64(c.MaximumProtocolVersion);
    }
    // These eight u64 limits are in the record at every version. With the first six flags they
    // make up version 4 completely: 6 + 64 = 70 bytes.
    v.u64(c.MaximumObjectStoresPerListIteration);
    v.u64(c.MaximumObjectsPerListIteration);
    v.u64(c.MaximumObjectsPerObjectStore);
    v.u64(c.MaximumJobsPerListIteration);
    v.u64(c.MaximumMetadataSizePerObject);
    v.u64(c.MaximumMetadataSizePerListIteration);
    v.u64(c.MaximumDatabaseSizePerObjectStore);
    v.u64(c.MaximumJobRetentionPeriod);
    if (ver >= 5) {
        v.u64(c.MaximumClientsPermissionsPerListIteration);
        v.u64(c.MaximumFixedChunkSize);
        v.u64(c.MaximumOpenParentsPerCloneSession);
        v.u64(c.MaximumParentObjectExtentsPerCloneRequest);
    }
    if (ver >= 6) v.u64(c.MaximumRegionsPerGetExtentRegionsIteration);
    if (ver >= 5) {
        v.u64(c.MaximumCommandSessions);
        v.u64(c.MaximumOriginCopySessions);
        v.u64(c.MaximumDataSessions);
    }
}
// What the reader stores for capabilities a version lacks.
inline void capability_defaults(OSCMN_sServerCapabilitiesType& c, int ver) {
    // Version 4 has no mode blocks, so the three basic modes for variable block storage are
    // expected to read back as true although no byte carries them.
    if (ver == 4) {
        c.SupportDataSessionModesForStorageModeVariableBlock.SupportLowBWWrite = true;
        c.SupportDataSessionModesForStorageModeVariableBlock.SupportHighBWWrite = true;
        c.SupportDataSessionModesForStorageModeVariableBlock.SupportHighBWRead = true;
    }
    // The flag is on the wire from version 11. For older versions the expected value is true, not
    // the zero an uncarried member would otherwise keep; version 4 gets this on top of the three
    // modes above.
    if (ver <= 10) c.SupportObjectStoreServerManagement = true;
}
// Wire length of the capabilities for versions 4 to 11, indexed by version minus 4; a version
// outside that range would read past the table. The figures are the sums of what the visit
// function above emits, so both have to change together.
inline std::uint32_t capabilities_size(int ver) {
    constexpr std::uint32_t kSizes[] = {70, 200, 238, 253, 254, 256, 257, 262};
    return kSizes[ver - 4];
}
template <class V>
void visit(V& v, OSCMN_sServerPropertiesType& p, int ver) {
    v.str(p.SoftwareVersion);
    v.str(p.SerialNumber);
    // The address is inserted ahead of the counters, so their offsets differ between version 5 and
    // version 6.
    if (ver >= 6) v.str(p.ManagementAddress);
    v.u64(p.NegotiatedProtocolVersion);
    v.u64(p.FreeCommandSessions);
    if (ver >= 5) {
        v.u64(p.FreeOriginCopySessions);
        v.u64(p.OriginCopySessionsLimit);
    }
    v.u64(p.FreeDataSessions);
    if (ver >= 5) v.u64(p.DataSessionsLimit);
    v.boolean(p.ObjectLockResourcesUnavailable);
    v.u64(p.NumObjectStores);
    v.u64(p.FreeObjectStores);
    v.u64(p.FreeDedupeStores);
    v.prefix(7);
    visit(v, p.SystemTimeUTC, ver);
    v.prefix(7);
    visit(v, p.SystemTimeLocal, ver);
    v.u64(p.DiskCapacity);
    v.u64(p.DiskSpaceFree);
    // Filler bytes with no member behind them: one up to version 5, three from version 6.
    v.zeros(ver >= 6 ? 3 : 1);
    if (ver >= 5) {
        v.boolean(p.CanClientCreateObjectStores);
        v.boolean(p.CanClientSetServerProperties);
        v.boolean(p.CanClientManageClientPermissions);
    }
    // This prefix depends on the version because the capabilities do, for example 70 at version 4
    // and 262 at version 11.
    v.prefix(capabilities_size(ver));
    visit(v, p.ServerCapabilities, ver);
    v.prefix(ver == 4 ? 141 : 71);
    visit(v, p.CopyJobBlackoutPolicy, ver);
    v.prefix(190);
    visit(v, p.CopyJobThrottlePolicy, ver);
    v.boolean(p.IsCurrentlyInCopyJobBlackout);
    v.u64(p.CurrentCopyJobThrottleBytesPerSecond);
    if (ver >= 5) {
        v.boolean(p.IsClientPermissionsCheckingEnabled);
        v.boolean(p.IsServerStorageEncrypted);
    }
}

// ---- Teaming ----
template <class V>
void visit(V& v, OSCMN_sTeamMemberType& m, int) {
    // A team member is 265 bytes: the flag, 260 for the address string and two u16 ports.
    v.boolean(m.IsConfigured);
    v.str(m.ServerAddress);
    v.u16(m.ServerCommandPort);
    v.u16(m.ServerDataPort);
}
// NumTeamMembers does not shorten the list: the loop runs over the whole array. With 64 slots, a
// prefix and a member in each, the size is 1 + 64 * (4 + 265) = 17217.
template <class V>
void visit(V& v, OSCMN_sTeamMembersType& m, int ver) {
    v.u8(m.NumTeamMembers);
    for (auto& member : m.TeamMemberArray) {
        v.prefix(265);
        visit(v, member, ver);
    }
}
template <class V>
void visit(V& v, OSCMN_sTeamCapabilitiesType& c, int) {
    v.boolean(c.AllowAddTeamMembers);
    v.boolean(c.AllowRemoveTeamMembers);
    v.boolean(c.AllowDegradedOperation);
    v.boolean(c.AllowRedundancy);
}
// Seven u64 members, the 56 bytes announced in the teaming policy.
template <class V>
void visit(V& v, OSCMN_sBidPropertiesType& b, int) {
    v.u64(b.BidFrequency);
    v.u64(b.BidWinnerThreshold);
    v.u64(b.ReroutingThreshold);
    v.u64(b.StickyLength);
    v.u64(b.SpaceMeasure);
    v.u64(b.SpaceSpreadThreshold);
    v.u64(b.MatureDedupeRatioSpaceAdjustment);
}
template <class V>
void visit(V& v, OSCMN_sRoutingPropertiesType& r, int) {
    v.u64(r.RestrictToTeamMemberBitMask);
    v.u64(r.SegmentDuplication);
}
// The flag and four nested records with their prefixes: 1 + (4 + 17217) + (4 + 4) + (4 + 56) + (4
// + 16) = 17310, which is the prefix the object store record uses.
template <class V>
void visit(V& v, OSCMN_sTeamingPolicyType& p, int ver) {
    v.boolean(p.IsTeamed);
    v.prefix(17217);
    visit(v, p.TeamMembers, ver);
    v.prefix(4);
    visit(v, p.TeamCapabilities, ver);
    v.prefix(56);
    visit(v, p.BidProperties, ver);
    v.prefix(16);
    visit(v, p.RoutingProperties, ver);
}
// A UUID takes 20 bytes on the wire, a u32 size and 16 bytes, so this record is 20 + 1 + 8 + 20 +
// 8 = 57 bytes.
template <class V>
void visit(V& v, OSCMN_sObjectStoreTeamingType& t, int) {
    v.uuid(t.TeamedObjectStoreUUID);
    v.u8(t.TeamMemberIndex);
    v.u64(t.CreationTeamMemberBitMask);
    v.uuid(t.LastModifiedUUID);
    v.u64(t.LastModifiedTeamMemberBitMask);
}
// Three UUIDs of 20 bytes and four u64 members make the 92 bytes the object record announces.
template <class V>
void visit(V& v, OSCMN_sObjectTeamingType& t, int) {
    v.uuid(t.TeamedObjectUUID);
    v.u64(t.CreationTeamMemberBitMask);
    v.uuid(t.MetaLastModifiedUUID);
    v.u64(t.MetaLastModifiedTeamMemberBitMask);
    v.uuid(t.DataLastModifiedUUID);
    v.u64(t.DataLastModifiedTeamMemberBitMask);
    v.u64(t.DataSegmentDuplication);
}
template <class V>
void visit(V& v, OSCMN_sObjectDataJobTeamingType& t, int) {
    v.uuid(t.TeamedDataJobUUID);
    v.u64(t.JobTeamMemberBitMask);
}

// ---- Stores and objects ----
template <class V>
void visit(V& v, OSCMN_sObjectStoreCapabilitiesType& c, int) {
    v.boolean(c.SupportStorageModeVariableBlockDedupe);
    v.boolean(c.SupportStorageModeFixedBlockDedupe);
    v.boolean(c.SupportStorageModeNoDedupe);
    v.boolean(c.SupportWriteSparse);
    v.boolean(c.SupportWriteInPlace);
    v.boolean(c.SupportRawReadWrite);
    v.boolean(c.SupportMultipleObjectOpeners);
    v.boolean(c.SupportMultipleObjectWriters);
    v.boolean(c.SupportCloneExtent);
}
template <class V>
void visit(V& v, OSCMN_sObjectStoreStatusType& s, int ver) {
    if (ver >= 5) v.u64(s.UserDataSize);
    v.u64(s.UserDataStored);
    v.u64(s.DedupedDataSizeOnDisk);
    if (ver >= 5) v.u64(s.DedupeMetaSizeOnDisk);
    v.u64(s.DatabaseSizeOnDisk);
    if (ver >= 7) v.u64(s.ScratchPadSizeOnDisk);
    v.u64(s.DedupeRatioTimesTen);
    v.u64(s.NumObjects);
    v.u64(s.NumDataJobs);
    v.u64(s.NumOriginCopyJobs);
    v.u64(s.NumDestinationCopyJobs);
    // Version 4 has one byte here that belongs to no member; later versions go straight from the
    // counters to the flag.
    if (ver == 4) v.zeros(1);
    v.boolean(s.IsOnline);
    v.u8(s.HealthStatusLevel);
    v.u8(s.HealthStatus);
}
// The visit above in numbers: eight u64 and four single bytes at version 4 (68), ten u64 and three
// bytes at versions 5 and 6 (83), and one more u64 from version 7 (91).
inline std::uint32_t status_size(int ver) { return ver == 4 ? 68 : ver <= 6 ? 83 : 91; }
template <class V>
void visit(V& v, OSCMN_sObjectStoreType& s, int ver) {
    v.u64(s.Id);
    v.u8(s.ConfigState, 5);
    v.str(s.Key);
    v.str(s.Description);
    v.u64(s.Version);
    // A u16 limited to the listed counts, so the allowed values are given one by one and not as an
    // upper bound.
    if (ver >= 7) v.one_of(s.SecureEraseOverwriteCount, 2, {0, 1, 3, 5, 7});
    if (ver >= 11) v.u8(s.ObjectStoreSecurityMode, 2);
    v.prefix(7);
    visit(v, s.CreationDateUTC, ver);
    if (ver >= 5) {
        v.prefix(7);
        visit(v, s.LastModifiedDateUTC, ver);
    }
    v.prefix(9);
    visit(v, s.Capabilities, ver);
    v.prefix(1);
    visit(v, s.WritePolicy, ver);
    v.prefix(16);
    visit(v, s.QuotaPolicy, ver);
    v.prefix(24);
    visit(v, s.JobRetentionPolicy, ver);
    if (ver >= 5) {
        v.prefix(1);
        visit(v, s.StorageEncryptionPolicy, ver);
    }
    // Teaming comes in two places from version 6: the policy here, ahead of the status, and the
    // store's own teaming record at the very end.
    if (ver >= 6) {
        v.prefix(17310);
        visit(v, s.TeamingPolicy, ver);
    }
    v.prefix(status_size(ver));
    visit(v, s.Status, ver);
    if (ver >= 6) {
        v.prefix(57);
        visit(v, s.ObjectStoreTeaming, ver);
    }
}
// The visited type pairs the object with the offset of its metadata, because the wire record has a
// u32 for that offset between members of the object.
template <class V>
void visit(V& v, osclt_layouts::ObjectWithMetaOffset& p, int ver) {
    OSCMN_sObjectType& o = p.Object;
    v.u64(o.Id);
    v.u8(o.ConfigState, 5);
    v.str(o.Key);
    v.u64(o.Version);
    v.u64(o.DataSize);
    if (ver >= 5) v.u64(o.DataStored);
    v.prefix(7);
    visit(v, o.CreationDateUTC, ver);
    if (ver >= 5) {
        v.prefix(7);
        visit(v, o.MetaLastModifiedDateUTC, ver);
    }
    v.prefix(7);
    visit(v, o.DataLastModifiedDateUTC, ver);
    v.prefix(5);
    visit(v, o.StorageMode, ver);
    v.str(o.TagList);
    v.u32(o.ObjectMeta.MetaSize);
    // The size and the offset describe the metadata; the metadata bytes themselves are not part of
    // this record.
    v.u32(p.MetaDataOffset);
    if (ver >= 6) {
        v.prefix(92);
        visit(v, o.ObjectTeaming, ver);
    }
    if (ver >= 7) {
        v.u64(o.VariableBlockScratchPadBitMask);
        v.u64(o.FixedBlockScratchPadBitMask);
        v.u64(o.ScratchPadSizeOnDisk);
    }
}

// Passes a record's visit function as a value.
#define WIRE_VISIT [](auto& v, auto& r, int ver) { ::wire_test::visit(v, r, ver); }

}  // namespace wire_test
