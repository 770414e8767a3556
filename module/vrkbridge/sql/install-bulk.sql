CREATE TABLE IF NOT EXISTS `PREFIX_vrk_client_key` (
  `client_key` VARCHAR(191) NOT NULL,
  `kind` VARCHAR(16) NOT NULL,
  `entity_id` INT UNSIGNED NOT NULL,
  `date_add` DATETIME NOT NULL,
  PRIMARY KEY (`client_key`),
  KEY `kind_entity` (`kind`, `entity_id`)
) ENGINE=ENGINE_TYPE DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `PREFIX_vrk_order_lock` (
  `id_order` INT UNSIGNED NOT NULL,
  `station` VARCHAR(191) NOT NULL,
  `date_upd` DATETIME NOT NULL,
  PRIMARY KEY (`id_order`)
) ENGINE=ENGINE_TYPE DEFAULT CHARSET=utf8mb4;
